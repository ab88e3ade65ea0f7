#pragma once

#include <string>

#include "tools/peer/modbus_peer.h"

namespace vardex::sim {

// The commands vardex-sim takes on standard input while it runs, one a line:
// their lines for the usage ("  set REG VALUE   set a register ...").
std::string InputCommandsUsage();

// Runs one line against the peer and returns its answer for standard
// output; empty for a blank line or a comment (#). Throws UsageError with a
// one-line reason for a line it cannot run, changing nothing.
std::string RunInputLine(peer::ModbusPeer& peer, const std::string& line);

}  // namespace vardex::sim
