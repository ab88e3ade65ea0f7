/*
 * Holds the setup helpers that run before polling: ending the process on a stop signal, checking
 * --workdir and reading a configuration's operating mode.
 */
#include "tools/host/app/setup_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include "record_device/operating_mode.h"
#include "tools/host/run/pid_file.h"

namespace vardex::host {

void StopBeforePolling(int signal, const std::string& step) {
    // The line is built whole and written to descriptor 2 in a single write, bypassing any stream.
    const std::string line =
        "vardex-host: stopped by " + SignalName(signal) + " during " + step + "; nothing polled\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nothing left to tell it to.
    }
    LeaveProcess(1);
}

void RequireDirectory(const std::string& path) {
    struct stat info {};
    // A stat failure and an existing non-directory both give the same message.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw SetupError("--workdir " + path + " is not a directory");
}

std::int32_t OperatingMode(const Json::Value& config, const std::string& path) {
    try {
        // A configuration without "b_mode" gives 1. Anything ReadOperatingMode throws becomes a
        // SetupError that names the configuration's path.
        return vardex::ReadOperatingMode(config).value_or(1);
    } catch (const std::exception& e) {
        throw SetupError("configuration " + path + ": \"b_mode\" cannot be read: " + e.what());
    }
}

}  // namespace vardex::host
