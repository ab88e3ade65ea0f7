/*
 * Turns the simulator's command line into SimOptions and parses the register, value and fault
 * texts that standard-input commands share with it. A fault's name is looked up in one table both
 * ways, so ParseFault and FaultText agree on spelling. ParseSimOptions hands each option to
 * cli::ParseOptions through a callback that fills the options in place, then checks the port range
 * only once every option is known.
 */
#include "tools/sim/sim_options.h"

#include "device/register_map.h"
#include "tools/sim/input_commands.h"

namespace vardex::sim {
namespace {

// The faults a person can ask for, by the name they are given with.
const struct {
    const char* name;
    peer::Fault::Kind kind;
} kFaultKinds[] = {
    {"exception-at=", peer::Fault::Kind::Exception},
    {"close-at=", peer::Fault::Kind::Close},
    {"stall-at=", peer::Fault::Kind::Stall},
    {"slow-at=", peer::Fault::Kind::Slow},
};

// Ids start at 1000 so that none can equal a short option's character code, such as the 'h' of -h.
enum OptionId { kAddress = 1000, kPort, kCabinets, kSet, kFault, kDuration };

}  // namespace

peer::Fault ParseFault(const std::string& text, const std::string& what) {
    // The prefixes are tried in table order; none begins another, so at most one matches. For
    // "slow-at=5" the rest "5" becomes request 5 with the 400 ms byte delay; "slow-at=0" is
    // refused because requests count from 1, and text matching no prefix ends in the usage error
    // below.
    for (const auto& kind : kFaultKinds) {
        const std::string prefix = kind.name;
        if (text.compare(0, prefix.size(), prefix) == 0) {
            // The error name carries the prefix, as in "--fault close-at=K", so a bad number
            // points at the fault it belongs to.
            const unsigned long k = cli::ParseWholeNumber(text.substr(prefix.size()), 1000000,
                                                          what + " " + prefix + "K");
            if (k == 0) throw UsageError(what + " " + prefix + "K counts requests from 1");
            peer::Fault fault(kind.kind, static_cast<int>(k));
            // Only slow faults get a delay; the others keep what the Fault constructor gives them.
            if (kind.kind == peer::Fault::Kind::Slow) fault.byteDelay = kSlowByteDelay;
            return fault;
        }
    }
    throw UsageError(what + " takes exception-at=K, close-at=K, stall-at=K or slow-at=K, got \"" +
                     text + "\"");
}

// Walks the same table by kind, so FaultText of what ParseFault made from "close-at=3" gives back
// "close-at=3".
std::string FaultText(const peer::Fault& fault) {
    for (const auto& kind : kFaultKinds)
        if (kind.kind == fault.kind) return kind.name + std::to_string(fault.request);
    // Kinds with no entry in the table, such as Malformed, are shown under this generic name.
    return "fault-at=" + std::to_string(fault.request);
}

std::uint16_t ParseRegister(const std::string& text) {
    // Capped at 65535 first so the number fits a 16-bit register before IsRecordRegister judges
    // it; the message quotes the text as typed.
    const unsigned long reg = cli::ParseWholeNumber(text, 65535, "a register");
    if (!IsRecordRegister(static_cast<unsigned>(reg)))
        throw UsageError("register " + text + " is not served (1682 to 3476)");
    return static_cast<std::uint16_t>(reg);
}

std::pair<std::uint16_t, std::uint16_t> ParseRegisterValue(const std::string& text,
                                                           char separator) {
    // Splits at the first separator: "1695=1" with '=' gives register 1695 and value 1. The
    // register is parsed first, so a text wrong in both reports the register.
    const auto split = text.find(separator);
    if (split == std::string::npos)
        throw UsageError(std::string("expected REG") + separator + "VALUE, got \"" + text + "\"");
    return {ParseRegister(text.substr(0, split)),
            static_cast<std::uint16_t>(
                cli::ParseWholeNumber(text.substr(split + 1), 65535, "a register value"))};
}

std::string SimUsage() {
    // The literals up to InputCommandsUsage() join into one at compile time; the + then works on
    // the std::string that call returns, so the commands' lines are built in at each call.
    return "Usage: vardex-sim [options]\n"
           "Plays the cabinet's Modbus TCP peer: holding registers 1682 to 3476, every\n"
           "connection served side by side. Plays many cabinets at once, each on a port\n"
           "of its own with registers and faults of its own.\n"
           "\n"
           "  --address ADDRESS     local IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port PORT           TCP port (default 1502; 0 picks a free port)\n"
           "  --cabinets N          N cabinets on ports PORT to PORT+N-1, or on N free\n"
           "                        ports with --port 0 (default 1, at most 10000)\n"
           "  --set REG=VALUE       set a register of every cabinet at start; repeatable\n"
           "  --fault KIND-at=K     misbehave at request K of every connection: exception-at=K,\n"
           "                        close-at=K, stall-at=K, or slow-at=K (answer one byte\n"
           "                        every 400 ms); repeatable\n"
           "  --duration SECONDS    stop by itself after this long\n"
           "  -h, --help            show this help\n"
           "  --version             show the program's version\n"
           "\n"
           "The first line of output is \"listening on ADDRESS:PORT\", one such line per\n"
           "cabinet. It serves until SIGINT or SIGTERM, or the end of --duration, also\n"
           "once nobody reads its output any more. It raises its limit of open files\n"
           "as far as the hard limit allows for the cabinets and a connection to each,\n"
           "and says when that is not enough.\n"
           "\n"
           "Commands on standard input, one a line, while it runs:\n" +
           InputCommandsUsage() +
           "\n"
           "Each is answered on standard output: \"register REG = VALUE\", or \"faults:\" and\n"
           "every fault now in effect. A command without PORT: runs on every cabinet;\n"
           "with more than one, each answer starts with its cabinet's \"PORT: \", as the\n"
           "answer to a command with PORT: does. A fault counts the requests of each\n"
           "connection, those open already included; vardex-host opens a connection\n"
           "every round. A command it cannot run changes nothing: one line on standard\n"
           "error says why.\n"
           "\n"
           "Exit status:\n"
           "  0   stopped by SIGINT, SIGTERM or the end of --duration\n"
           "  2   a wrong option, the address and a port cannot be listened on, or the\n"
           "      limit of open files leaves no room for the cabinets\n"
           "\n"
           "Examples:\n"
           "  $ vardex-sim --port 1502 --set 1695=1 --set 1909=1\n"
           "  The cabinet on 127.0.0.1:1502 with two alarms raised (main circuit 1 U1\n"
           "  over its limit, breaker 1QF1 open).\n"
           "\n"
           "  $ vardex-sim --port 0 --fault slow-at=5 | head -1\n"
           "  Prints the free port it took; the fifth request of every connection is\n"
           "  answered one byte every 400 ms.\n"
           "\n"
           "  $ vardex-sim --port 1502\n"
           "  > set 2702 1\n"
           "  > fault exception-at=5\n"
           "  > fault none\n"
           "  Typed while it runs: raises unit 1's high pressure alarm, makes the fifth\n"
           "  request of every connection fail with a Modbus exception, then answers\n"
           "  every request again.\n"
           "\n"
           "  $ vardex-sim --port 1502 --cabinets 100\n"
           "  > 1503: set 1695 1\n"
           "  100 cabinets on ports 1502 to 1601; typed while it runs, raises main\n"
           "  circuit 1 U1's alarm on the cabinet on port 1503 only.\n";
}

SimOptions ParseSimOptions(int argc, char** argv) {
    // Each entry takes a value and reports its OptionId; the all-null entry ends the table.
    static const option kOptions[] = {
        {"address", required_argument, nullptr, kAddress},
        {"port", required_argument, nullptr, kPort},
        {"cabinets", required_argument, nullptr, kCabinets},
        {"set", required_argument, nullptr, kSet},
        {"fault", required_argument, nullptr, kFault},
        {"duration", required_argument, nullptr, kDuration},
        {nullptr, 0, nullptr, 0},
    };
    SimOptions options;
    options.request =
        cli::ParseOptions(argc, argv, kOptions, [&options](int id, const char* value) {
            // Each option overwrites the field it names, so a repeated --port keeps the last;
            // --set and --fault append, keeping every one in the order given.
            switch (id) {
                case kAddress: options.address = value; break;
                case kPort:
                    options.port =
                        static_cast<std::uint16_t>(cli::ParseWholeNumber(value, 65535, "--port"));
                    break;
                case kCabinets:
                    // Bounded by kMaxCabinets; a count of 0 is refused here.
                    options.cabinets = cli::ParseWholeNumber(value, kMaxCabinets, "--cabinets");
                    if (options.cabinets == 0) throw UsageError("--cabinets counts from 1");
                    break;
                case kSet: options.registers.push_back(ParseRegisterValue(value, '=')); break;
                case kFault: options.faults.push_back(ParseFault(value, "--fault")); break;
                case kDuration: options.duration = cli::ParseSeconds(value, "--duration"); break;
            }
        });
    // Checked after parsing, since --port and --cabinets may come in either order. --port 65500
    // --cabinets 100 needs ports up to 65599 and is refused; --port 0 skips the check because each
    // cabinet then takes a free port. The sum is done in std::size_t, so it cannot wrap.
    if (options.port != 0 && options.port + options.cabinets - 1 > 65535)
        throw UsageError("--cabinets " + std::to_string(options.cabinets) + " from --port " +
                         std::to_string(options.port) + " go beyond port 65535");
    return options;
}

}  // namespace vardex::sim
