#pragma once

#include "tools/host/app/command.h"
#include "tools/host/output/output_stream.h"
#include "tools/host/run/stop_signals.h"

namespace vardex::host {

// --read-history: the records stored in the history as tables on out, a
// closing line on err; nothing polled, nothing written to the history. The
// history is opened before the working directory changes; a configuration,
// when given, names the data id and, in mode 1, the signal file whose ids
// the alarm tables show; a site names its cabinets, each with its own data
// id and signal file. Returns the exit status: 0 when every row in range
// was shown, 1 when one was left out or out failed, 2 (its line on err)
// when a file named cannot be used or --cabinet names no cabinet there is. With stop, each step is
// named for a stop signal.
int RunReadHistory(const ReadHistoryCommand& command, OutputStream& out, OutputStream& err,
                   StopSignals* stop = nullptr);

}  // namespace vardex::host
