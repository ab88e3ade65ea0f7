#pragma once

#include <string>

namespace vardex::host {

// The plugin's reason for a failed round ("connect to 192.0.2.10:502:
// Operation now in progress"), in the host's words where libmodbus's
// system text misleads: a connect that got no answer is said to have timed
// out, and a connection the peer ended is said to be closed by the peer
// (libmodbus reports a peer's orderly close as a reset). The system text
// stays in brackets, as the plugin's own line has it.
std::string ExplainedReason(const std::string& reason);

}  // namespace vardex::host
