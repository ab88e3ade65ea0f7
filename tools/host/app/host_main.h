#pragma once

namespace vardex::host {

// vardex-host's whole program: the command line read into a command, and
// that command run. Returns the exit status.
int HostMain(int argc, char** argv);

}  // namespace vardex::host
