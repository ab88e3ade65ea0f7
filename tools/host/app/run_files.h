#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/same_file.h"
#include "tools/host/app/command.h"

namespace vardex::host {

// An absolute path for path, taken from the directory the host was started
// in: a file opened again later (SIGHUP) is the same file whatever the
// working directory is by then. Empty stays empty.
std::string Resolved(const std::string& path);

// What a run writes, resolved once at start.
struct WrittenFiles {
    std::string events;  // empty: none; "-": standard output
    std::string pluginLog;  // empty: the plugin's lines on standard error (-v)
    bool pluginLogChosen = false;  // --plugin-log, not the default log
    std::string history;  // empty: in memory
    bool standardOutput = false;  // the events (--events -) or the tables go there
    std::string pidFile;  // --pid-file; empty: none
};

WrittenFiles ResolveWrittenFiles(const PollingChoices& polling, const std::string& pluginPath);

// Throws SetupError "--events x names the same file as the signal file y"
// when a file written is also a file read (read: every configuration,
// signal file, site file, cache and the plugin of the run) or another file
// written. Paths are resolved before they are held against each other.
void RefuseSharedRunFiles(const WrittenFiles& written, std::vector<NamedFile> read);

// The signal file the device will find under workdir (empty: the current
// directory), if any.
std::optional<std::string> SignalFileUnder(const std::string& workdir, std::uint32_t dataId);

// The device reads the signal file it finds whatever it is: a pipe would
// hold InitSetting for good, a device would feed it without end. Throws
// SetupError for one that is not a regular file.
void RefuseSpecialSignalFile(const std::optional<std::string>& path);

}  // namespace vardex::host
