/*
 * Parses the --http value into an address and a port, checking the address literally with
 * inet_pton and the port as a whole number up to 65535; every refusal is a usage error that quotes
 * the text.
 */
#include "tools/host/app/http_address_option.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "tools/cli/command_line.h"

namespace vardex::host {

HttpAddress ParseHttpAddress(const std::string& text) {
    const auto refuse = [&](const std::string& why) {
        return cli::UsageError("--http takes [ADDRESS:]PORT, got \"" + text + "\": " + why);
    };
    HttpAddress parsed;
    std::string port = text;
    // The bracket form must be followed by "]:" right after the address, so "[::1]" without a port
    // is refused.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) throw refuse("an IPv6 address is written [ADDRESS]:PORT");
        parsed.address = text.substr(1, close - 1);
        in6_addr probe{};
        if (inet_pton(AF_INET6, parsed.address.c_str(), &probe) != 1)
            throw refuse("\"" + parsed.address + "\" is not an IPv6 address");
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // ":8080" keeps HttpAddress's default address, which must then still parse as IPv4.
        if (colon > 0) parsed.address = text.substr(0, colon);
        in_addr probe{};
        if (inet_pton(AF_INET, parsed.address.c_str(), &probe) != 1)
            throw refuse("\"" + parsed.address +
                         "\" is not a dotted IPv4 address (names are not looked up)");
        port = text.substr(colon + 1);
    }
    if (port.empty()) throw refuse("the port is missing");
    try {
        // With no colon at all, the whole text is the port, and the address keeps its default.
        parsed.port = static_cast<int>(cli::ParseWholeNumber(port, 65535, "the port"));
    } catch (const cli::UsageError& e) {
        // Re-thrown so that the message quotes the whole --http value and the expected form.
        throw refuse(e.what());
    }
    return parsed;
}

}  // namespace vardex::host
