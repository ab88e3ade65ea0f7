#include "tools/host/app/host_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <variant>

#include "tools/host/app/check_command.h"
#include "tools/host/app/parse_command.h"
#include "tools/host/app/read_history_command.h"
#include "tools/host/app/run_cabinet.h"
#include "tools/host/app/run_site.h"
#include "tools/host/app/setup_step.h"

namespace vardex::host {
namespace {

// A descriptor 0 to 2 that was closed when the host started would be taken
// by the first file the host opens, and the plugin's lines or the events
// would land in it.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// Runs the command, with stop signals taken from the start.
class Commands {
public:
    Commands() : stop_(StopBeforePolling) {}

    int operator()(const HelpCommand&) {
        std::cout << HostUsage() << std::flush;
        return 0;
    }
    int operator()(const VersionCommand&) {
        std::cout << cli::VersionLine("vardex-host") << std::endl;
        return 0;
    }
    int operator()(const CabinetCommand& command) {
        return ExitStatusOf(err_, [&] { return RunCabinet(command, stop_); });
    }
    int operator()(const SiteCommand& command) {
        return ExitStatusOf(err_, [&] { return RunSite(command, stop_); });
    }
    int operator()(const CheckCommand& command) { return RunCheck(command, out_, err_, &stop_); }
    int operator()(const ReadHistoryCommand& command) {
        return RunReadHistory(command, out_, err_, &stop_);
    }

private:
    OutputStream out_{STDOUT_FILENO, "to standard output"};
    OutputStream err_{STDERR_FILENO, "to standard error"};
    StopSignals stop_;
};

}  // namespace

int HostMain(int argc, char** argv) {
    OpenStandardDescriptors();
    Command command;
    try {
        command = ParseCommand(argc, argv);
    } catch (const UsageError& e) {
        return cli::ReportUsageError("vardex-host", e, std::cerr);
    }
    // A reader that went away is a write error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: each inherits the mask. From here on a stop
    // signal is taken at every step.
    StopSignals::Block();
    Commands commands;
    return std::visit(commands, command);
}

}  // namespace vardex::host
