#include "tools/sim/sim_options.h"

#include "device/register_map.h"

namespace vardex::sim {
namespace {

peer::Fault ParseFault(const std::string& text) {
    static const struct {
        const char* name;
        peer::Fault::Kind kind;
    } kKinds[] = {
        {"exception-at=", peer::Fault::Kind::Exception},
        {"close-at=", peer::Fault::Kind::Close},
        {"stall-at=", peer::Fault::Kind::Stall},
        {"slow-at=", peer::Fault::Kind::Slow},
    };
    for (const auto& kind : kKinds) {
        const std::string prefix = kind.name;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            const unsigned long k = cli::ParseWholeNumber(text.substr(prefix.size()), 1000000,
                                                          "--fault " + prefix + "K");
            if (k == 0) throw UsageError("--fault " + prefix + "K counts requests from 1");
            peer::Fault fault(kind.kind, static_cast<int>(k));
            if (kind.kind == peer::Fault::Kind::Slow) fault.byteDelay = kSlowByteDelay;
            return fault;
        }
    }
    throw UsageError("--fault takes exception-at=K, close-at=K, stall-at=K or slow-at=K, got \"" +
                     text + "\"");
}

enum OptionId { kAddress = 1000, kPort, kSet, kFault, kDuration };

}  // namespace

std::uint16_t ParseRegister(const std::string& text) {
    const unsigned long reg = cli::ParseWholeNumber(text, 65535, "a register");
    if (!IsRecordRegister(static_cast<unsigned>(reg)))
        throw UsageError("register " + text + " is not served (1682 to 3476)");
    return static_cast<std::uint16_t>(reg);
}

std::pair<std::uint16_t, std::uint16_t> ParseRegisterValue(const std::string& text,
                                                           char separator) {
    const auto split = text.find(separator);
    if (split == std::string::npos)
        throw UsageError(std::string("expected REG") + separator + "VALUE, got \"" + text + "\"");
    return {ParseRegister(text.substr(0, split)),
            static_cast<std::uint16_t>(
                cli::ParseWholeNumber(text.substr(split + 1), 65535, "a register value"))};
}

std::string SimUsage() {
    return "Usage: vardex-sim [options]\n"
           "Plays the cabinet's Modbus TCP peer: holding registers 1682 to 3476.\n"
           "\n"
           "  --address ADDRESS     local IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port PORT           TCP port (default 1502; 0 picks a free port)\n"
           "  --set REG=VALUE       set a register at start; repeatable\n"
           "  --fault KIND-at=K     misbehave at request K of every connection: exception-at=K,\n"
           "                        close-at=K, stall-at=K, or slow-at=K (answer one byte\n"
           "                        every 400 ms); repeatable\n"
           "  --duration SECONDS    stop by itself after this long\n"
           "  -h, --help            show this help\n"
           "  --version             show the program's version\n"
           "\n"
           "The first line of output is \"listening on ADDRESS:PORT\". While running, standard\n"
           "input takes commands, one per line: \"set REG VALUE\" and \"clear REG\".\n";
}

SimOptions ParseSimOptions(int argc, char** argv) {
    static const option kOptions[] = {
        {"address", required_argument, nullptr, kAddress},
        {"port", required_argument, nullptr, kPort},
        {"set", required_argument, nullptr, kSet},
        {"fault", required_argument, nullptr, kFault},
        {"duration", required_argument, nullptr, kDuration},
        {nullptr, 0, nullptr, 0},
    };
    SimOptions options;
    options.request =
        cli::ParseOptions(argc, argv, kOptions, [&options](int id, const char* value) {
            switch (id) {
                case kAddress: options.address = value; break;
                case kPort:
                    options.port =
                        static_cast<std::uint16_t>(cli::ParseWholeNumber(value, 65535, "--port"));
                    break;
                case kSet: options.registers.push_back(ParseRegisterValue(value, '=')); break;
                case kFault: options.faults.push_back(ParseFault(value)); break;
                case kDuration: options.duration = cli::ParseSeconds(value, "--duration"); break;
            }
        });
    return options;
}

}  // namespace vardex::sim
