#pragma once

#include "tools/host/app/command.h"
#include "tools/host/run/stop_signals.h"

namespace vardex::host {

// --config FILE: one cabinet polled. Returns the exit status; throws
// SetupError for what stops it before the device runs.
int RunCabinet(const CabinetCommand& command, StopSignals& stop);

}  // namespace vardex::host
