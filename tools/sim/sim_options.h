#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/peer/modbus_peer.h"

namespace vardex::sim {

using cli::UsageError;

// A slow answer (--fault slow-at=K): one byte every 400 ms, just inside
// libmodbus's 0.5 s between two bytes, so the client waits as long as the
// answer lasts instead of giving up.
constexpr std::chrono::milliseconds kSlowByteDelay{400};

struct SimOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 1502;  // the first cabinet's; 0: a free port each
    std::size_t cabinets = 1;  // on ports port to port + cabinets - 1
    std::vector<std::pair<std::uint16_t, std::uint16_t>> registers;  // --set REG=VALUE
    std::vector<peer::Fault> faults;
    std::optional<double> duration;  // seconds
    cli::Request request = cli::Request::Run;
};

// The most cabinets one simulator serves.
constexpr std::size_t kMaxCabinets = 10000;

// Throws UsageError with a one-line reason.
SimOptions ParseSimOptions(int argc, char** argv);

// "REG=VALUE" or "REG VALUE": a served register and a 16-bit value.
std::pair<std::uint16_t, std::uint16_t> ParseRegisterValue(const std::string& text, char separator);
// A served register.
std::uint16_t ParseRegister(const std::string& text);
// "KIND-at=K" as the usage names them; what names the option or command in
// errors.
peer::Fault ParseFault(const std::string& text, const std::string& what);
// The fault as ParseFault takes it: "slow-at=5".
std::string FaultText(const peer::Fault& fault);

std::string SimUsage();

}  // namespace vardex::sim
