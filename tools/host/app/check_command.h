#pragma once

#include "tools/host/app/command.h"
#include "tools/host/output/output_stream.h"
#include "tools/host/run/stop_signals.h"

namespace vardex::host {

// --check: the configuration and, in mode 1, the signal file the device
// would load, of one cabinet or of every cabinet of a site (each line led
// by the cabinet's name), written to out; nothing polled. Returns the exit
// status: 0 when every signal file is usable, 1 when one is not or out
// cannot be written, 2 (its line on err) when a file named cannot be used.
// With stop, each step is named for a stop signal.
int RunCheck(const CheckCommand& command, OutputStream& out, OutputStream& err,
             StopSignals* stop = nullptr);

}  // namespace vardex::host
