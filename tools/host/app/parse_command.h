#pragma once

#include <string>

#include "tools/cli/command_line.h"
#include "tools/host/app/command.h"

namespace vardex::host {

using cli::UsageError;

// The command of vardex-host's command line. Throws UsageError, one line,
// for an option that cannot be read, an option the command does not take,
// or one that lacks another it needs.
Command ParseCommand(int argc, char** argv);

// -h, --help.
std::string HostUsage();

}  // namespace vardex::host
