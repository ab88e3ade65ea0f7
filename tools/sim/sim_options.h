#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/peer/modbus_peer.h"

namespace vardex::sim {

using cli::UsageError;

struct SimOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1502;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> registers;  // --set REG=VALUE
    std::vector<peer::Fault> faults;
    std::optional<double> duration;  // seconds
    bool help = false;
};

// Throws UsageError with a one-line reason.
SimOptions ParseSimOptions(int argc, char** argv);

// "REG=VALUE" or "REG VALUE": a served register and a 16-bit value.
std::pair<std::uint16_t, std::uint16_t> ParseRegisterValue(const std::string& text, char separator);
// A served register.
std::uint16_t ParseRegister(const std::string& text);

std::string SimUsage();

}  // namespace vardex::sim
