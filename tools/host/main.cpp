// vardex-host: a small, real host for the vardex306m_3 plugin. It loads the
// plugin as the site host does, drives one device, or one per cabinet of a
// site, and shows what they report.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/device_setting.h"
#include "host/plugin_library.h"
#include "record_device/operating_mode.h"
#include "record_device/signal_file.h"
#include "tools/cli/command_line.h"
#include "tools/common/same_file.h"
#include "tools/common/unique_fd.h"
#include "tools/host/app/default_plugin_path.h"
#include "tools/host/app/history_tables.h"
#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/config/configuration.h"
#include "tools/host/config/configuration_check.h"
#include "tools/host/config/input_file.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/config/site_config.h"
#include "tools/host/history/history_reader.h"
#include "tools/host/history/history_store.h"
#include "tools/host/output/event_log.h"
#include "tools/host/output/events_file.h"
#include "tools/host/output/output_stream.h"
#include "tools/host/output/record_tables.h"
#include "tools/host/run/device_run.h"
#include "tools/host/run/host_options.h"
#include "tools/host/run/log_rotation.h"
#include "tools/host/run/pid_file.h"
#include "tools/host/run/plugin_output.h"
#include "tools/host/run/site_run.h"
#include "tools/host/run/stop_signals.h"
#include "tools/host/status/status_site.h"
#include "tools/http/web_server.h"

namespace {

using namespace vardex::host;
using vardex::NamedFile;
using vardex::RefuseSharedFiles;
using vardex::UniqueFd;

// A problem found before the device runs: one line, exit status 2.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop signal before the device runs: nothing was polled, so there is
// nothing to sum up. The step may be waiting (on a file, a long check):
// end here, from the signal thread.
[[noreturn]] void StopBeforePolling(int signal, const std::string& step) {
    const std::string line =
        "vardex-host: stopped by " + SignalName(signal) + " during " + step + "; nothing polled\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nothing left to tell it to.
    }
    LeaveProcess(1);
}

// Runs step, named for a stop signal, turning what it throws into a
// SetupError.
template <typename Step>
auto Setup(StopSignals& stop, const std::string& name, Step step) -> decltype(step()) {
    return stop.InCall(name, [&] {
        try {
            return step();
        } catch (const SetupError&) {
            throw;
        } catch (const std::exception& e) {
            throw SetupError(e.what());
        }
    });
}

void RequireDirectory(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw SetupError("--workdir " + path + " is not a directory");
}

std::int32_t OperatingMode(const Json::Value& config, const std::string& path) {
    try {
        return vardex::ReadOperatingMode(config).value_or(1);
    } catch (const std::exception& e) {
        throw SetupError("configuration " + path + ": \"b_mode\" cannot be read: " + e.what());
    }
}

// Prefixes every line of text with lead.
std::string Led(const std::string& text, const std::string& lead) {
    std::string led;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        led += lead + text.substr(from, stop - from);
        from = stop;
    }
    return led;
}

// What --check says of one device: its configuration and, in mode 1, the
// signal file it would load from workdir (empty: the current directory).
// The current directory is startedIn again afterwards.
struct DeviceCheck {
    std::string text;
    bool usable = true;
};
DeviceCheck CheckDevice(const Json::Value& config, const std::string& source,
                        const std::string& workdir, std::uint32_t dataId, int startedIn) {
    DeviceCheck check{ConfigurationText(config, source)};
    if (OperatingMode(config, source) != 1) return check;
    if (!workdir.empty() && chdir(workdir.c_str()) != 0)
        throw SetupError("cannot change to " + workdir + ": " + std::strerror(errno));
    const SignalFileReport report = CheckSignalFile(dataId, kDeviceType);
    if (fchdir(startedIn) != 0)
        throw SetupError(std::string("cannot change back to the starting directory: ") +
                         std::strerror(errno));
    check.text += ReportText(report, workdir);
    check.usable = report.Usable();
    return check;
}

// --check of one device or of every cabinet of a site, each line of a
// site's led by the cabinet's name; nothing polled. Exit 0 when every
// signal file is usable.
int Check(const HostOptions& options, const Json::Value& config, const HostDeviceSetting& setting,
          const std::vector<SiteCabinet>& cabinets) {
    const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!startedIn.Valid())
        throw SetupError(std::string("cannot open the starting directory: ") +
                         std::strerror(errno));
    bool usable = true;
    if (cabinets.empty()) {
        const DeviceCheck check =
            CheckDevice(config, options.config, options.workdir, setting.dataId, startedIn.Get());
        std::cout << check.text;
        usable = check.usable;
    }
    for (const SiteCabinet& cabinet : cabinets) {
        const DeviceCheck check = CheckDevice(
            cabinet.device, cabinet.configPath.empty() ? options.site : cabinet.configPath,
            cabinet.workdir, cabinet.setting.dataId, startedIn.Get());
        std::cout << Led(check.text, cabinet.name + ": ");
        usable = usable && check.usable;
    }
    std::cout << std::flush;
    if (!std::cout) {
        std::cerr << "vardex-host: cannot write the report to standard output" << std::endl;
        return 1;
    }
    return usable ? 0 : 1;
}

// --read-history: the history is opened before the working directory
// changes; the configuration, when given, names the data id and, in mode 1,
// the signal file whose ids the alarm tables show.
int ReadHistory(const HostOptions& options, StopSignals& stop) {
    const HistoryReader reader =
        Setup(stop, "opening --history", [&] { return HistoryReader(options.history); });
    StoredRecordFilter filter;
    if (!options.config.empty()) {
        const Json::Value config =
            Setup(stop, "reading --config", [&] { return ReadConfiguration(options.config); });
        filter.dataId = ReadHostDeviceSetting(config).dataId;
        if (!options.workdir.empty()) RequireDirectory(options.workdir);
        if (OperatingMode(config, options.config) == 1) {
            if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0)
                throw SetupError("cannot change to " + options.workdir + ": " +
                                 std::strerror(errno));
            filter.signalIds = CheckSignalFile(*filter.dataId, kDeviceType).alarmIds;
        }
    }
    return ShowStoredRecords(reader, options, filter);
}

// The signal file the device will find under the working directory, if any.
std::optional<std::string> SignalFileUnder(const std::string& workdir, std::uint32_t dataId) {
    for (const std::string& candidate : vardex::SignalFileCandidates(dataId, kDeviceType)) {
        const std::string path =
            (workdir.empty() ? std::string(".") : workdir) + "/" + candidate.substr(2);
        if (access(path.c_str(), F_OK) == 0) return path;
    }
    return std::nullopt;
}

// The device reads the signal file it finds whatever it is: a pipe would
// hold InitSetting for good, a device would feed it without end.
void RefuseSpecialSignalFile(const std::optional<std::string>& path) {
    struct stat info {};
    if (!path || stat(path->c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;
    throw SetupError("the signal file " + *path + " is " + FileKind(info.st_mode) +
                     ", not a regular file: the device cannot load it (--check tells more)");
}

// The files the run reads: the configuration or the site's, and each
// cabinet's signal file.
std::vector<NamedFile> NamedFiles(const HostOptions& options, const std::string& pluginPath,
                                  const std::vector<NamedFile>& read,
                                  const std::string& pluginLog) {
    std::vector<NamedFile> files = read;
    files.push_back({"--plugin", pluginPath, false});
    if (!options.cache.empty()) files.push_back({"--cache", options.cache, false});
    // Standard output carries the events (--events -) or the tables, and
    // never the plugin's lines; /dev/stdout is no way round that.
    const bool stdoutWritten = options.events == "-" || options.show != ShownTable::None;
    files.push_back({"standard output", "", stdoutWritten, STDOUT_FILENO});
    if (!options.history.empty()) files.push_back({"--history", options.history, true});
    if (!options.pidFile.empty()) files.push_back({"--pid-file", options.pidFile, true});
    if (!options.events.empty() && options.events != "-")
        files.push_back({"--events", options.events, true});
    if (!pluginLog.empty())
        files.push_back(
            {options.pluginLog.empty() ? std::string("the plugin's log") : "--plugin-log",
             pluginLog, true});
    return files;
}

// "vardex306m_3: " for build/vardex306m_3.so.
std::string PluginPrefix(const std::string& pluginPath) {
    std::string name = pluginPath.substr(pluginPath.rfind('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    return name + ": ";
}

// Where the plugin's lines go, for the start-up line.
std::string PluginLinesGo(const HostOptions& options, const std::string& pluginLog,
                          const std::string& pluginPath) {
    if (options.verbose)
        return "the plugin's lines shown here after \"" + PluginPrefix(pluginPath) + "\"";
    return "the plugin's lines in " + pluginLog +
           (options.pluginLog.empty() ? std::string(" (-v shows them here)") : std::string());
}

HostFacts StatusFacts(const HostOptions& options, const HostDeviceSetting& setting,
                      const std::string& cabinet) {
    HostFacts facts;
    facts.cabinet = cabinet;
    if (!setting.peerAddress.empty())
        facts.peer = setting.peerAddress + ":" + std::to_string(setting.peerPort);
    facts.intervalSeconds = options.interval;
    facts.dataId = setting.dataId;
    facts.started = std::chrono::system_clock::now();
    return facts;
}

// A descriptor 0 to 2 that was closed when the host started would be taken
// by the first file the host opens, and the plugin's lines or the events
// would land in it.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

int Run(int argc, char** argv) {
    OpenStandardDescriptors();
    HostOptions options;
    try {
        options = ParseHostOptions(argc, argv);
    } catch (const UsageError& e) {
        return vardex::cli::ReportUsageError("vardex-host", e, std::cerr);
    }
    if (options.request == vardex::cli::Request::Help) {
        std::cout << HostUsage();
        return 0;
    }
    if (options.request == vardex::cli::Request::Version) {
        std::cout << vardex::cli::VersionLine("vardex-host") << std::endl;
        return 0;
    }
    // A reader that went away is a write error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: each inherits the mask. From here on a stop
    // signal is taken at every step.
    StopSignals::Block();
    StopSignals stop(StopBeforePolling);

    if (options.readHistory) return ReadHistory(options, stop);
    const std::unique_ptr<PidFile> pidFile =
        options.pidFile.empty() ? nullptr : Setup(stop, "opening --pid-file", [&] {
            return std::make_unique<PidFile>(options.pidFile);
        });
    if (pidFile && !pidFile->TakenOver().empty()) std::cerr << pidFile->TakenOver() << std::endl;

    // Everything named on the command line is read or opened before the
    // working directory changes.
    const bool site = !options.site.empty();
    std::vector<SiteCabinet> cabinets;
    Json::Value config;
    if (site) {
        cabinets = Setup(stop, "reading --site", [&] { return ReadSite(options.site); });
        if (options.check)
            return stop.InCall("--check", [&] { return Check(options, config, {}, cabinets); });
    } else {
        config = Setup(stop, "reading --config", [&] { return ReadConfiguration(options.config); });
    }
    const HostDeviceSetting setting =
        site ? cabinets.front().setting : ReadHostDeviceSetting(config);
    if (!options.workdir.empty()) RequireDirectory(options.workdir);
    if (options.check)
        return stop.InCall("--check", [&] { return Check(options, config, setting, {}); });

    const std::string cache =
        options.cache.empty() ? std::string() : Setup(stop, "reading --cache", [&] {
            return ReadInputFile(options.cache, "cache file");
        });
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    const std::string pluginLogPath = options.verbose || !options.pluginLog.empty()
                                          ? options.pluginLog
                                          : DefaultPluginLog(pluginPath);
    std::vector<NamedFile> read;
    if (!site) {
        read.push_back({"--config", options.config, false});
        const std::optional<std::string> signalFile =
            SignalFileUnder(options.workdir, setting.dataId);
        RefuseSpecialSignalFile(signalFile);
        if (signalFile) read.push_back({"the signal file", *signalFile, false});
    } else {
        read.push_back({"--site", options.site, false});
        std::set<std::string> configs;  // cabinets may share one
        for (const SiteCabinet& cabinet : cabinets) {
            if (!cabinet.configPath.empty() && configs.insert(cabinet.configPath).second)
                read.push_back(
                    {"cabinet " + cabinet.name + "'s configuration", cabinet.configPath, false});
            const std::optional<std::string> signalFile =
                SignalFileUnder(cabinet.workdir, cabinet.setting.dataId);
            try {
                RefuseSpecialSignalFile(signalFile);
            } catch (const SetupError& e) {
                throw SetupError("cabinet " + cabinet.name + ": " + e.what());
            }
        }
    }
    Setup(stop, "checking the files named",
          [&] { RefuseSharedFiles(NamedFiles(options, pluginPath, read, pluginLogPath)); });

    OutputStream console(STDERR_FILENO, "to standard error");
    const std::unique_ptr<OutputStream> pluginLog =
        pluginLogPath.empty() ? nullptr : Setup(stop, "opening the plugin's log", [&] {
            try {
                return OutputStream::AppendTo(pluginLogPath, "the plugin's lines");
            } catch (const std::runtime_error& e) {
                if (!options.pluginLog.empty()) throw;
                // The default place: say how to choose another.
                throw SetupError(std::string(e.what()) +
                                 " (--plugin-log FILE writes them elsewhere, -v shows them here)");
            }
        });
    std::string cutOffEvents;
    const std::unique_ptr<OutputStream> eventsFile =
        options.events.empty() || options.events == "-"
            ? nullptr
            : Setup(stop, "opening --events",
                    [&] { return OpenEventsFile(options.events, cutOffEvents); });
    HistoryStore history =
        Setup(stop, "opening --history", [&] { return HistoryStore(options.history); });
    // Bound before the plugin loads, so that an address in use stops the
    // run before anything is polled; it serves from the start.
    std::unique_ptr<SiteBoard> status;
    std::unique_ptr<vardex::http::WebServer> http;
    if (options.http) {
        std::vector<HostFacts> facts;
        if (site) {
            for (const SiteCabinet& cabinet : cabinets)
                facts.push_back(StatusFacts(options, cabinet.setting, cabinet.name));
        } else {
            facts.push_back(StatusFacts(options, setting, ""));
        }
        status = std::make_unique<SiteBoard>(facts, site);
        http = Setup(stop, "opening --http", [&] {
            try {
                return std::make_unique<vardex::http::WebServer>(
                    options.http->address, options.http->port,
                    [&boards = *status](const std::string& path, const HttpQuery& query) {
                        return StatusResource(path, query, boards);
                    });
            } catch (const std::runtime_error& e) {
                throw SetupError(std::string("--http ") + e.what());
            }
        });
    }
    const PluginLibrary plugin =
        Setup(stop, "loading the plugin", [&] { return PluginLibrary(pluginPath); });
    if (stop.Requested()) StopBeforePolling(stop.Signal(), "the start");

    PluginOutput pluginOutput(pluginLog ? *pluginLog : console,
                              pluginLog ? std::string() : PluginPrefix(pluginPath));
    OutputStream realStdout(pluginOutput.RealStdout(), options.events == "-"
                                                           ? "events to standard output"
                                                           : "tables to standard output");
    EventLog events = options.events.empty() ? EventLog()
                                             : EventLog(eventsFile ? *eventsFile : realStdout,
                                                        options.eventRecords, options.eventsOnly);
    RecordTables tables(options.show, options.format, realStdout, site);
    if (!cutOffEvents.empty()) {
        console.WriteLine("vardex-host: --events " + options.events +
                          " ended in a line cut off after " + std::to_string(cutOffEvents.size()) +
                          " bytes (an earlier run was stopped while writing it): kept whole in a "
                          "\"cut_off\" event");
        events.Write(EventLine("cut_off")
                         .Add("length", static_cast<Json::UInt64>(cutOffEvents.size()))
                         .Add("text", cutOffEvents));
    }

    CabinetState cabinet;
    RunOutputs outputs{console,
                       events,
                       tables,
                       pluginOutput,
                       cabinet,
                       {&console, &realStdout},
                       PluginLinesGo(options, pluginLogPath, pluginPath),
                       status && !site ? &status->Cabinet(0) : nullptr,
                       http ? http->Url() : std::string()};
    outputs.statusBoards = site ? status.get() : nullptr;
    outputs.started = [&] {
        const std::string failed = pidFile ? pidFile->Write() : std::string();
        if (!failed.empty()) console.WriteLine("vardex-host: " + failed);
    };
    std::vector<OutputStream*> files;
    if (pluginLog) files.push_back(pluginLog.get());
    if (eventsFile) files.push_back(eventsFile.get());
    for (OutputStream* file : files) outputs.streams.push_back(file);
    const ReopenOnHangup reopen(stop, console, files);
    if (site) {
        SiteRun run(options, outputs, history, pluginPath, std::move(cabinets), stop);
        return run.Run(plugin, options.site);
    }
    DeviceRun run(options, outputs, history, pluginPath, setting, stop,
                  CabinetIdentity{"", options.number, options.workdir});
    return run.Run(plugin, config, cache);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const SetupError& e) {
        std::cerr << "vardex-host: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vardex-host: " << e.what() << std::endl;
        return 1;
    }
}
