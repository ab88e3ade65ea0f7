/*
 * Reads and checks the host's own members of a device configuration, the data id and the peer's
 * address and port. Absent members keep their defaults, and malformed ones throw
 * std::invalid_argument. IsWholeNumberIn does the integer and range checks. Describe turns the
 * refused value into its kind plus a shortened JSON text for the message.
 */
#include "device_setting.h"

#include <arpa/inet.h>

#include <json/writer.h>

#include <cstddef>
#include <limits>
#include <stdexcept>

namespace {

// A JSON number with no fractional part that lies in [low, high].
bool IsWholeNumberIn(const Json::Value& v, double low, double high) {
    // Booleans are refused here, so true can never pass as the number 1.
    if (!v.isNumeric() || v.isBool()) return false;
    const double d = v.asDouble();
    // The range test runs first, so the cast to long long only sees values that fit. The round
    // trip then drops any fraction: 1.5 fails, and 502.0 passes.
    return d >= low && d <= high && d == static_cast<double>(static_cast<long long>(d));
}

// What was given, for error messages: its kind and its compact JSON text
// ("the string \"1502\"", "the number 1.5"), so that a value that looks
// right but is quoted shows why it is refused.
std::string Describe(const Json::Value& v) {
    if (v.isNull()) return "nothing";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, v);
    std::size_t shown = 60;
    // A text longer than 60 bytes is cut at a UTF-8 character start. Bytes of the form 10xxxxxx
    // continue a character, so the cut moves left past them.
    if (text.size() > shown) {
        // Cut between characters, not inside one.
        while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
        text = text.substr(0, shown) + "...";
    }
    if (v.isString()) return "the string " + text;
    // Booleans print as true or false with no kind in front.
    if (v.isBool()) return text;
    if (v.isNumeric()) return "the number " + text;
    if (v.isArray()) return "the list " + text;
    return "the object " + text;
}

}  // namespace

HostDeviceSetting ReadHostDeviceSetting(const Json::Value& config) {
    HostDeviceSetting setting;
    if (!config.isObject()) return setting;

    if (config.isMember("dataId")) {
        const Json::Value& id = config["dataId"];
        // The upper bound is the largest uint32_t, so the cast below cannot wrap. A null, string
        // or negative value is refused.
        if (!IsWholeNumberIn(id, 0, std::numeric_limits<std::uint32_t>::max()))
            throw std::invalid_argument(
                "\"dataId\" must be a whole number from 0 to 4294967295, got " + Describe(id));
        setting.dataId = static_cast<std::uint32_t>(id.asDouble());
    }

    // Without "peer" the address stays empty and the port stays 0, which marks a device that does
    // not poll.
    if (!config.isMember("peer")) return setting;
    const Json::Value& peer = config["peer"];
    if (!peer.isObject())
        throw std::invalid_argument(
            "\"peer\" must be an object with \"address\" and \"port\", got " + Describe(peer));

    const Json::Value& address = peer["address"];
    in_addr parsed{};
    // A missing address is null, not a string, and is refused. inet_pton with AF_INET returns 1
    // only for the dotted four-part form, so host names and IPv6 fail.
    if (!address.isString() || inet_pton(AF_INET, address.asCString(), &parsed) != 1)
        throw std::invalid_argument(
            "\"peer\".\"address\" must be a dotted IPv4 address such as 192.0.2.10, got " +
            Describe(address));
    setting.peerAddress = address.asString();

    // Port 502 is kept when "port" is absent. A given 0, 65536 or 502.5 throws.
    setting.peerPort = 502;
    if (peer.isMember("port")) {
        const Json::Value& port = peer["port"];
        if (!IsWholeNumberIn(port, 1, 65535))
            throw std::invalid_argument(
                "\"peer\".\"port\" must be a whole number from 1 to 65535, got " + Describe(port));
        // asUInt is exact here because the value was already checked as a whole number from 1 to
        // 65535.
        setting.peerPort = static_cast<std::uint16_t>(port.asUInt());
    }
    return setting;
}
