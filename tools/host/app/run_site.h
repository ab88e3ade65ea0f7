#pragma once

#include "tools/host/app/command.h"
#include "tools/host/run/stop_signals.h"

namespace vardex::host {

// --site FILE: every cabinet of the site polled by a pool of threads.
// Returns the exit status; throws SetupError for what stops it before the
// devices run.
int RunSite(const SiteCommand& command, StopSignals& stop);

}  // namespace vardex::host
