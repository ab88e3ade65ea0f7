/*
 * Resolves the paths a run writes to absolute form once at start, holds them against every file
 * the run reads and against one another, and checks the signal file the device will find.
 * ResolveWrittenFiles turns the polling choices into a WrittenFiles. RefuseSharedRunFiles joins
 * that with the read list and passes the whole list to RefuseSharedFiles, turning its
 * runtime_error into a SetupError. SignalFileUnder finds the signal file, and
 * RefuseSpecialSignalFile rejects one that exists but is not a regular file.
 */
#include "tools/host/app/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "record_device/signal_file.h"
#include "tools/host/app/default_plugin_path.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/config/input_file.h"
#include "tools/host/config/signal_file_check.h"

namespace vardex::host {

std::string Resolved(const std::string& path) {
    if (path.empty()) return path;
    std::error_code error;
    // The error_code overload does not throw. When the path cannot be made absolute, it is kept
    // exactly as given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

WrittenFiles ResolveWrittenFiles(const PollingChoices& polling, const std::string& pluginPath) {
    WrittenFiles files;
    if (polling.events)
        files.events = polling.events->file == "-" ? "-" : Resolved(polling.events->file);
    files.pluginLogChosen = !polling.pluginLog.empty();
    // With -v the plugin's log stays empty, which sends its lines to standard error. Otherwise the
    // log is the chosen file or, failing that, the default derived from the plugin's path.
    if (!polling.verbose)
        files.pluginLog =
            files.pluginLogChosen ? Resolved(polling.pluginLog) : DefaultPluginLog(pluginPath);
    files.history = Resolved(polling.history);
    files.pidFile = Resolved(polling.pidFile);
    // Standard output is in use when events go to "-" or when --show prints tables there.
    files.standardOutput = files.events == "-" || polling.show.has_value();
    return files;
}

void RefuseSharedRunFiles(const WrittenFiles& written, std::vector<NamedFile> read) {
    std::vector<NamedFile> files;
    // The read list is taken by value, so each path can be rewritten in place and then moved into
    // the combined list.
    for (NamedFile& file : read) {
        file.path = Resolved(file.path);
        files.push_back(std::move(file));
    }
    // Standard output carries the events (--events -) or the tables, and
    // never the plugin's lines; /dev/stdout is no way round that.
    files.push_back({"standard output", "", written.standardOutput, STDOUT_FILENO});
    if (!written.history.empty()) files.push_back({"--history", written.history, true});
    if (!written.pidFile.empty()) files.push_back({"--pid-file", written.pidFile, true});
    if (!written.events.empty() && written.events != "-")
        files.push_back({"--events", written.events, true});
    // The label names --plugin-log when the user gave it, and the default log otherwise, so the
    // refusal names what the user actually chose.
    if (!written.pluginLog.empty())
        files.push_back({written.pluginLogChosen ? "--plugin-log" : "the plugin's log",
                         written.pluginLog, true});
    try {
        RefuseSharedFiles(files);
    } catch (const std::runtime_error& e) {
        // It is rethrown as SetupError so that the command exits with status 2.
        throw SetupError(e.what());
    }
}

std::optional<std::string> SignalFileUnder(const std::string& workdir, std::uint32_t dataId) {
    for (const std::string& candidate : vardex::SignalFileCandidates(dataId, kDeviceType)) {
        // The first two characters of each candidate are dropped and the rest is joined under
        // workdir, or under "." when workdir is empty.
        const std::string path =
            (workdir.empty() ? std::string(".") : workdir) + "/" + candidate.substr(2);
        // F_OK tests only that the file exists. The first candidate found, in the order
        // SignalFileCandidates gives, wins.
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return std::nullopt;
}

void RefuseSpecialSignalFile(const std::optional<std::string>& path) {
    struct stat info {};
    // A missing path, a failed stat or a regular file all return quietly. Only an existing file of
    // another kind throws.
    if (!path || stat(path->c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    throw SetupError("the signal file " + *path + " is " + FileKind(info.st_mode) +
                     ", not a regular file: the device cannot load it (--check tells more)");
}

}  // namespace vardex::host
