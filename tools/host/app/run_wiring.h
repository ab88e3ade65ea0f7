#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/device_setting.h"
#include "host/plugin_library.h"
#include "tools/common/same_file.h"
#include "tools/host/app/command.h"
#include "tools/host/app/run_files.h"
#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/history/history_store.h"
#include "tools/host/output/event_log.h"
#include "tools/host/output/output_stream.h"
#include "tools/host/output/record_tables.h"
#include "tools/host/run/device_run.h"
#include "tools/host/run/log_rotation.h"
#include "tools/host/run/pid_file.h"
#include "tools/host/run/plugin_output.h"
#include "tools/host/run/run_settings.h"
#include "tools/host/run/stop_signals.h"
#include "tools/host/status/site_board.h"
#include "tools/http/web_server.h"

namespace vardex::host {

// A cabinet as the status page shows it before its first round.
struct StatusCabinet {
    HostDeviceSetting setting;
    std::string name;  // empty: the one cabinet of --config
};

// What a run reads, known before it opens anything: the files every output
// is held against, and the cabinets it polls.
struct RunReads {
    std::vector<NamedFile> files;  // configuration(s), signal file(s), site file, cache
    std::vector<StatusCabinet> cabinets;
    bool site = false;  // a site's: tables, rows and lines name the cabinet
};

// Everything a run of one cabinet or of a site has around its devices,
// set up in the same order for both: the files checked against each other,
// the pid file, the plugin's log, the events, the history, the status page and its
// server, the plugin, then the streams the run writes, and SIGHUP opening
// the files again under the paths resolved at start. A stop signal during
// any step ends the host with one line; a step that fails throws
// SetupError.
class RunWiring {
public:
    RunWiring(const PollingChoices& polling, const RunReads& reads, StopSignals& stop);
    ~RunWiring();

    RunWiring(const RunWiring&) = delete;
    RunWiring& operator=(const RunWiring&) = delete;

    const RunOutputs& Outputs() const { return *outputs_; }
    HistoryStore& History() { return *history_; }
    const PluginLibrary& Plugin() const { return *plugin_; }
    const std::string& PluginPath() const { return pluginPath_; }
    // What the run needs of the polling choices; the command adds its own.
    RunSettings Settings() const;

private:
    void OpenOutputs(StopSignals& stop);
    void ServeStatus(const RunReads& reads, StopSignals& stop);
    void WireStreams(bool site);

    const PollingChoices polling_;
    const std::string pluginPath_;
    const WrittenFiles files_;
    std::unique_ptr<PidFile> pidFile_;  // --pid-file: locked from here to the end
    OutputStream console_;
    std::unique_ptr<OutputStream> pluginLog_;
    std::string cutOffEvents_;  // an earlier run's line cut off at the end of --events
    std::unique_ptr<OutputStream> eventsFile_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<SiteBoard> status_;
    std::unique_ptr<vardex::http::WebServer> http_;
    std::unique_ptr<PluginLibrary> plugin_;
    std::unique_ptr<PluginOutput> pluginOutput_;
    std::unique_ptr<OutputStream> realStdout_;
    std::unique_ptr<EventLog> events_;
    std::unique_ptr<RecordTables> tables_;
    CabinetState cabinet_;
    std::unique_ptr<RunOutputs> outputs_;
    std::unique_ptr<ReopenOnHangup> reopen_;
};

}  // namespace vardex::host
