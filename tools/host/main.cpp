// vardex-host: a small, real host for the vardex306m_3 plugin. It loads the
// plugin as the site host does, drives one device and shows what it reports.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/device_setting.h"
#include "host/plugin_library.h"
#include "record_device/operating_mode.h"
#include "record_device/signal_file.h"
#include "tools/cli/command_line.h"
#include "tools/host/cabinet_state.h"
#include "tools/host/configuration.h"
#include "tools/host/configuration_check.h"
#include "tools/host/default_plugin_path.h"
#include "tools/host/device_run.h"
#include "tools/host/event_log.h"
#include "tools/host/history_reader.h"
#include "tools/host/history_store.h"
#include "tools/host/history_tables.h"
#include "tools/host/host_options.h"
#include "tools/host/http_server.h"
#include "tools/host/input_file.h"
#include "tools/host/output_stream.h"
#include "tools/host/plugin_output.h"
#include "tools/host/record_tables.h"
#include "tools/host/same_file.h"
#include "tools/host/signal_file_check.h"
#include "tools/host/status_site.h"
#include "tools/host/stop_signals.h"

namespace {

using namespace vardex::host;

// A problem found before the device runs: one line, exit status 2.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs step, turning what it throws into a SetupError.
template <typename Step>
auto Setup(Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const SetupError&) {
        throw;
    } catch (const std::exception& e) {
        throw SetupError(e.what());
    }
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

// --check: the configuration and the signal file the device would load,
// checked; nothing polled.
int Check(const HostOptions& options, const Json::Value& config, const HostDeviceSetting& setting) {
    const std::int32_t mode = OperatingMode(config, options.config);
    std::cout << ConfigurationText(config, options.config);
    if (mode != 1) {
        std::cout << std::flush;
        return std::cout ? 0 : 1;
    }
    if (!options.workdir.empty() && chdir(options.workdir.c_str()) != 0)
        throw SetupError("cannot change to " + options.workdir + ": " + std::strerror(errno));
    const SignalFileReport report = CheckSignalFile(setting.dataId, kDeviceType);
    std::cout << ReportText(report, options.workdir) << std::flush;
    if (!std::cout) {
        std::cerr << "vardex-host: cannot write the report to standard output" << std::endl;
        return 1;
    }
    return report.Usable() ? 0 : 1;
}

// --read-history: the history is opened before the working directory
// changes; the configuration, when given, names the data id and, in mode 1,
// the signal file whose ids the alarm tables show.
int ReadHistory(const HostOptions& options) {
    const HistoryReader reader = Setup([&] { return HistoryReader(options.history); });
    StoredRecordFilter filter;
    if (!options.config.empty()) {
        const Json::Value config = Setup([&] { return ReadConfiguration(options.config); });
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

std::vector<NamedFile> NamedFiles(const HostOptions& options, const std::string& pluginPath,
                                  const HostDeviceSetting& setting) {
    std::vector<NamedFile> files = {{"--config", options.config, false},
                                    {"--plugin", pluginPath, false}};
    if (!options.cache.empty()) files.push_back({"--cache", options.cache, false});
    if (const std::optional<std::string> signalFile =
            SignalFileUnder(options.workdir, setting.dataId))
        files.push_back({"the signal file", *signalFile, false});
    if (!options.history.empty()) files.push_back({"--history", options.history, true});
    if (!options.events.empty() && options.events != "-")
        files.push_back({"--events", options.events, true});
    if (!options.pluginLog.empty()) files.push_back({"--plugin-log", options.pluginLog, true});
    return files;
}

// "vardex306m_3: " for build/vardex306m_3.so.
std::string PluginPrefix(const std::string& pluginPath) {
    std::string name = pluginPath.substr(pluginPath.rfind('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    return name + ": ";
}

HostFacts StatusFacts(const HostOptions& options, const HostDeviceSetting& setting) {
    HostFacts facts;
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
    // Before any thread starts: each inherits the mask.
    StopSignals::Block();

    if (options.readHistory) return ReadHistory(options);

    // Everything named on the command line is read or opened before the
    // working directory changes.
    const Json::Value config = Setup([&] { return ReadConfiguration(options.config); });
    const HostDeviceSetting setting = ReadHostDeviceSetting(config);
    if (!options.workdir.empty()) RequireDirectory(options.workdir);
    if (options.check) return Check(options, config, setting);

    const std::string cache =
        options.cache.empty() ? std::string()
                              : Setup([&] { return ReadInputFile(options.cache, "cache file"); });
    const std::string pluginPath = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    Setup([&] { RefuseSharedFiles(NamedFiles(options, pluginPath, setting)); });

    OutputStream console(STDERR_FILENO, "to standard error");
    const std::unique_ptr<OutputStream> pluginLog =
        options.pluginLog.empty() ? nullptr : Setup([&] {
            return OutputStream::AppendTo(options.pluginLog, "the plugin's lines");
        });
    const std::unique_ptr<OutputStream> eventsFile =
        options.events.empty() || options.events == "-"
            ? nullptr
            : Setup([&] { return OutputStream::AppendTo(options.events, "events"); });
    HistoryStore history = Setup([&] { return HistoryStore(options.history); });
    // Bound before the plugin loads, so that an address in use stops the
    // run before anything is polled; it serves from the start.
    std::unique_ptr<StatusBoard> status;
    std::unique_ptr<HttpServer> http;
    if (options.http) {
        status = std::make_unique<StatusBoard>(StatusFacts(options, setting));
        http = Setup([&] {
            return std::make_unique<HttpServer>(*options.http,
                                                [&board = *status](const std::string& path) {
                                                    return StatusResource(path, board);
                                                });
        });
    }
    const PluginLibrary plugin = Setup([&] { return PluginLibrary(pluginPath); });

    PluginOutput pluginOutput(pluginLog ? *pluginLog : console,
                              pluginLog ? std::string() : PluginPrefix(pluginPath));
    OutputStream realStdout(pluginOutput.RealStdout(), options.events == "-"
                                                           ? "events to standard output"
                                                           : "tables to standard output");
    EventLog events = options.events.empty() ? EventLog()
                                             : EventLog(eventsFile ? *eventsFile : realStdout,
                                                        options.eventRecords, options.eventsOnly);
    RecordTables tables(options.show, options.format, realStdout);

    CabinetState cabinet;
    RunOutputs outputs{console,      events,
                       tables,       pluginOutput,
                       cabinet,      {&console, &realStdout},
                       status.get(), http ? http->Url() : std::string()};
    if (pluginLog) outputs.streams.push_back(pluginLog.get());
    if (eventsFile) outputs.streams.push_back(eventsFile.get());
    DeviceRun run(options, outputs, history, pluginPath, setting);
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
