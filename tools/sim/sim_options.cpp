#include "tools/sim/sim_options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "device/register_map.h"

namespace vardex::sim {
namespace {

unsigned long ParseWhole(const std::string& text, unsigned long max, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || text[0] == '+' || *end != '\0' || errno == ERANGE || value > max)
        throw UsageError(what + " must be a whole number from 0 to " + std::to_string(max) + ", got \"" + text + "\"");
    return static_cast<unsigned long>(value);
}

peer::Fault ParseFault(const std::string& text) {
    static const struct {
        const char* name;
        peer::Fault::Kind kind;
    } kKinds[] = {
        {"exception-at=", peer::Fault::Kind::Exception},
        {"close-at=", peer::Fault::Kind::Close},
        {"stall-at=", peer::Fault::Kind::Stall},
    };
    for (const auto& kind : kKinds) {
        const std::string prefix = kind.name;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            const unsigned long k = ParseWhole(text.substr(prefix.size()), 1000000, "--fault " + prefix + "K");
            if (k == 0) throw UsageError("--fault " + prefix + "K counts requests from 1");
            return peer::Fault(kind.kind, static_cast<int>(k));
        }
    }
    throw UsageError("--fault takes exception-at=K, close-at=K or stall-at=K, got \"" + text + "\"");
}

enum OptionId { kAddress = 1000, kPort, kSet, kFault, kDuration, kHelp };

}  // namespace

std::uint16_t ParseRegister(const std::string& text) {
    const unsigned long reg = ParseWhole(text, 65535, "a register");
    if (!IsRecordRegister(static_cast<unsigned>(reg)))
        throw UsageError("register " + text + " is not served (1682 to 3476)");
    return static_cast<std::uint16_t>(reg);
}

std::pair<std::uint16_t, std::uint16_t> ParseRegisterValue(const std::string& text, char separator) {
    const auto split = text.find(separator);
    if (split == std::string::npos)
        throw UsageError(std::string("expected REG") + separator + "VALUE, got \"" + text + "\"");
    return {ParseRegister(text.substr(0, split)),
            static_cast<std::uint16_t>(ParseWhole(text.substr(split + 1), 65535, "a register value"))};
}

std::string SimUsage() {
    return "Usage: vardex-sim [options]\n"
           "Plays the cabinet's Modbus TCP peer: holding registers 1682 to 3476.\n"
           "\n"
           "  --address ADDRESS     local IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port PORT           TCP port (default 1502; 0 picks a free port)\n"
           "  --set REG=VALUE       set a register at start; repeatable\n"
           "  --fault KIND-at=K     misbehave at request K of every connection: exception-at=K,\n"
           "                        close-at=K or stall-at=K; repeatable\n"
           "  --duration SECONDS    stop by itself after this long\n"
           "  --help                show this help\n"
           "\n"
           "The first line of output is \"listening on ADDRESS:PORT\". While running, standard\n"
           "input takes commands, one per line: \"set REG VALUE\" and \"clear REG\".\n";
}

SimOptions ParseSimOptions(int argc, char** argv) {
    static const option kOptions[] = {
        {"address", required_argument, nullptr, kAddress}, {"port", required_argument, nullptr, kPort},
        {"set", required_argument, nullptr, kSet},         {"fault", required_argument, nullptr, kFault},
        {"duration", required_argument, nullptr, kDuration}, {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    SimOptions options;
    opterr = 0;
    optind = 0;
    for (;;) {
        const int previous = optind == 0 ? 1 : optind;  // 0 only asks getopt to start over
        const int id = getopt_long(argc, argv, ":", kOptions, nullptr);
        if (id == -1) break;
        const std::string given = previous < argc ? argv[previous] : "";
        switch (id) {
        case kAddress: options.address = optarg; break;
        case kPort: options.port = static_cast<std::uint16_t>(ParseWhole(optarg, 65535, "--port")); break;
        case kSet: options.registers.push_back(ParseRegisterValue(optarg, '=')); break;
        case kFault: options.faults.push_back(ParseFault(optarg)); break;
        case kDuration: {
            char* end = nullptr;
            const double seconds = std::strtod(optarg, &end);
            if (*optarg == '\0' || *end != '\0' || !std::isfinite(seconds) || seconds < 0)
                throw UsageError(std::string("--duration takes a number of seconds, got \"") + optarg + "\"");
            options.duration = seconds;
            break;
        }
        case kHelp: options.help = true; break;
        case ':': throw UsageError(given + " needs a value");
        default: throw UsageError("unknown option " + given + " (see --help)");
        }
    }
    if (optind < argc) throw UsageError(std::string("unexpected argument \"") + argv[optind] + "\" (see --help)");
    return options;
}

}  // namespace vardex::sim
