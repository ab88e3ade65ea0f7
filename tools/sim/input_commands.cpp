/*
 * Runs one line typed to the simulator. RunInputLine takes an optional "PORT:" prefix and the
 * verb, trims the rest into arguments, and picks the cabinet on that port, the only cabinet, or
 * every cabinet in order. RunCommand finds the verb in kCommands, where the first matching row
 * wins. The same table gives the text InputCommandsUsage prints.
 */
#include "tools/sim/input_commands.h"

#include <algorithm>
#include <optional>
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
    // The exact word none clears; anything else is parsed as one fault and added to those already
    // set.
    if (arguments == "none")
        peer.ClearFaults();
    else
        peer.AddFault(ParseFault(arguments, "fault"));
    std::string answer = "faults:";
    const auto faults = peer.Faults();
    // With no faults the answer is "faults: none"; otherwise they are joined as "faults: A, B".
    if (faults.empty()) answer += " none";
    for (std::size_t i = 0; i < faults.size(); ++i)
        answer += (i == 0 ? " " : ", ") + FaultText(faults[i]);
    return answer;
}

// Both fault rows run ChangeFaults, which itself tells none from a fault; lookup stops at the
// first, so the second row serves only the usage text.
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

// "PORT:" before a command names the cabinet on that port.
std::optional<std::uint16_t> CabinetPrefix(const std::string& word) {
    if (word.size() < 2 || word.back() != ':') return std::nullopt;
    const std::string digits = word.substr(0, word.size() - 1);
    // Only digits pass, so "-1:" or "1a:" stay verbs; the number is read with 65535 as its limit.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<std::uint16_t>(cli::ParseWholeNumber(digits, 65535, "a cabinet's port"));
}

std::string RunCommand(peer::ModbusPeer& peer, const std::string& verb,
                       const std::string& arguments) {
    for (const auto& command : kCommands)
        if (verb == command.verb) return command.run(peer, arguments);
    std::string known;
    for (const auto& command : kCommands)
        known += (known.empty() ? "" : ", ") + std::string(command.verb) + " " + command.arguments;
    throw UsageError("unknown command \"" + verb + "\" (" + known + ")");
}

}  // namespace

std::string InputCommandsUsage() {
    std::string usage;
    for (const auto& command : kCommands) {
        std::string syntax = std::string("  ") + command.verb + " " + command.arguments;
        // Pads to 24 columns, or two spaces past a longer syntax: "  set REG VALUE" has 15
        // characters and is padded to 24.
        syntax.resize(std::max<std::size_t>(syntax.size() + 2, 24), ' ');
        usage += syntax + command.meaning + "\n";
    }
    return usage + "  PORT: COMMAND         the command on the cabinet on PORT only\n";
}

std::string RunInputLine(peer::ModbusPeers& cabinets, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Blank lines and lines whose first word starts with # give an empty answer and change
    // nothing.
    if (verb.empty() || verb[0] == '#') return {};
    const std::optional<std::uint16_t> port = CabinetPrefix(verb);
    if (port) words >> verb;
    std::string arguments;
    std::getline(words >> std::ws, arguments);
    // Trailing spaces and carriage returns are dropped, so CRLF lines parse the same.
    while (!arguments.empty() && (arguments.back() == ' ' || arguments.back() == '\r'))
        arguments.pop_back();

    if (port) {
        peer::ModbusPeer* const cabinet = cabinets.OnPort(*port);
        if (cabinet == nullptr)
            throw UsageError("no cabinet listens on port " + std::to_string(*port));
        return std::to_string(*port) + ": " + RunCommand(*cabinet, verb, arguments);
    }
    // A single cabinet's answer carries no port, as there is no other cabinet to tell it apart
    // from.
    if (cabinets.Size() == 1) return RunCommand(cabinets[0], verb, arguments);
    // Every cabinet, each answer naming its cabinet. A command that cannot
    // be run fails at the first, before it changes anything.
    std::string answers;
    for (std::size_t i = 0; i < cabinets.Size(); ++i)
        answers += (i == 0 ? "" : "\n") + std::to_string(cabinets[i].Port()) + ": " +
                   RunCommand(cabinets[i], verb, arguments);
    return answers;
}

}  // namespace vardex::sim
