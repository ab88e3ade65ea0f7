#pragma once

#include <string>

#include "tools/peer/modbus_peers.h"

namespace vardex::sim {

// The commands vardex-sim takes on standard input while it runs, one a line:
// their lines for the usage ("  set REG VALUE   set a register ...").
std::string InputCommandsUsage();

// Runs one line and returns its answer for standard output, one line per
// cabinet it ran on; empty for a blank line or a comment (#). "PORT: set
// 1695 1" runs on the cabinet listening on PORT and its answer starts with
// "PORT: "; a line without a port runs on every cabinet, answered as before
// when there is one cabinet. Throws UsageError with a one-line reason for a
// line it cannot run, changing nothing.
std::string RunInputLine(peer::ModbusPeers& cabinets, const std::string& line);

}  // namespace vardex::sim
