#include "tools/sim/input_commands.h"

#include <algorithm>
#include <sstream>

#include "tools/sim/sim_options.h"

namespace vardex::sim {
namespace {

std::string SetRegister(peer::ModbusPeer& peer, const std::string& arguments) {
    const auto [reg, value] = ParseRegisterValue(arguments, ' ');
    peer.SetRegister(reg, value);
    return "register " + std::to_string(reg) + " = " + std::to_string(value);
}

std::string ClearRegister(peer::ModbusPeer& peer, const std::string& arguments) {
    const std::uint16_t reg = ParseRegister(arguments);
    peer.SetRegister(reg, 0);
    return "register " + std::to_string(reg) + " = 0";
}

// Answers with every fault now in effect.
std::string ChangeFaults(peer::ModbusPeer& peer, const std::string& arguments) {
    if (arguments == "none")
        peer.ClearFaults();
    else
        peer.AddFault(ParseFault(arguments, "fault"));
    std::string answer = "faults:";
    const auto faults = peer.Faults();
    if (faults.empty()) answer += " none";
    for (std::size_t i = 0; i < faults.size(); ++i)
        answer += (i == 0 ? " " : ", ") + FaultText(faults[i]);
    return answer;
}

const struct {
    const char* verb;
    const char* arguments;
    const char* meaning;
    std::string (*run)(peer::ModbusPeer&, const std::string&);
} kCommands[] = {
    {"set", "REG VALUE", "set a register", SetRegister},
    {"clear", "REG", "set a register to 0", ClearRegister},
    {"fault", "KIND-at=K", "add a fault, as --fault does", ChangeFaults},
    {"fault", "none", "stop every fault", ChangeFaults},
};

}  // namespace

std::string InputCommandsUsage() {
    std::string usage;
    for (const auto& command : kCommands) {
        std::string syntax = std::string("  ") + command.verb + " " + command.arguments;
        syntax.resize(std::max<std::size_t>(syntax.size() + 2, 24), ' ');
        usage += syntax + command.meaning + "\n";
    }
    return usage;
}

std::string RunInputLine(peer::ModbusPeer& peer, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') return {};
    std::string arguments;
    std::getline(words >> std::ws, arguments);
    while (!arguments.empty() && (arguments.back() == ' ' || arguments.back() == '\r'))
        arguments.pop_back();
    for (const auto& command : kCommands)
        if (verb == command.verb) return command.run(peer, arguments);
    std::string known;
    for (const auto& command : kCommands)
        known += (known.empty() ? "" : ", ") + std::string(command.verb) + " " + command.arguments;
    throw UsageError("unknown command \"" + verb + "\" (" + known + ")");
}

}  // namespace vardex::sim
