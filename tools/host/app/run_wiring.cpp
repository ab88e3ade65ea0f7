/*
 * Builds everything around a run's devices in one order, inside RunWiring's constructor. It
 * resolves the plugin's path and the written files, checks them against what the run reads, takes
 * the pid file, opens the plugin's log, the events and the history, binds the status server and
 * loads the plugin. It then wires the output streams and the reopening on SIGHUP. Each step goes
 * through Setup with the stop signals, so a signal names the step and a failure becomes
 * SetupError. The accessors hand out references into objects RunWiring owns, so it must outlive
 * the run that uses them.
 */
#include "tools/host/app/run_wiring.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tools/host/app/default_plugin_path.h"
#include "tools/host/app/setup_step.h"
#include "tools/host/output/events_file.h"
#include "tools/host/status/status_site.h"

namespace vardex::host {
namespace {

// "vardex306m_3: " for build/vardex306m_3.so.
std::string PluginPrefix(const std::string& pluginPath) {
    // When there is no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
    std::string name = pluginPath.substr(pluginPath.rfind('/') + 1);
    // The name must be longer than ".so" itself, so a bare ".so" stays as it is.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    return name + ": ";
}

// Where the plugin's lines go, for the start-up line.
std::string PluginLinesGo(const WrittenFiles& files, const std::string& pluginPath) {
    // An empty log means -v: the plugin's lines appear on standard error behind the prefix.
    if (files.pluginLog.empty())
        return "the plugin's lines shown here after \"" + PluginPrefix(pluginPath) + "\"";
    return "the plugin's lines in " + files.pluginLog +
           (files.pluginLogChosen ? std::string() : std::string(" (-v shows them here)"));
}

HostFacts StatusFacts(double interval, const StatusCabinet& cabinet) {
    HostFacts facts;
    facts.cabinet = cabinet.name;
    // A peer is shown only when the setting has an address, written as address:port.
    if (!cabinet.setting.peerAddress.empty())
        facts.peer = cabinet.setting.peerAddress + ":" + std::to_string(cabinet.setting.peerPort);
    facts.intervalSeconds = interval;
    facts.dataId = cabinet.setting.dataId;
    // The start shown is the moment the facts are built, before the plugin loads.
    facts.started = std::chrono::system_clock::now();
    return facts;
}

}  // namespace

// Members are built in declaration order, and files_ uses pluginPath_, which is declared just
// before it.
RunWiring::RunWiring(const PollingChoices& polling, const RunReads& reads, StopSignals& stop)
    : polling_(polling),
      pluginPath_(polling.plugin.empty() ? DefaultPluginPath() : polling.plugin),
      files_(ResolveWrittenFiles(polling, pluginPath_)),
      console_(STDERR_FILENO, "to standard error") {
    std::vector<NamedFile> read = reads.files;
    // The plugin library is a read file too, so no output may be opened over it.
    read.push_back({"--plugin", pluginPath_, false});
    Setup(&stop, "checking the files named", [&] { RefuseSharedRunFiles(files_, read); });
    if (!files_.pidFile.empty()) {
        pidFile_ = Setup(&stop, "opening --pid-file",
                         [&] { return std::make_unique<PidFile>(files_.pidFile); });
        // A non-empty TakenOver is a line to show on the console.
        if (!pidFile_->TakenOver().empty()) console_.WriteLine(pidFile_->TakenOver());
    }
    OpenOutputs(stop);
    // Bound before the plugin loads, so that an address in use stops the
    // run before anything is polled; it serves from the start.
    if (polling_.http) ServeStatus(reads, stop);
    // The plugin is loaded only after every output is open and the server is bound.
    plugin_ = Setup(&stop, "loading the plugin",
                    [&] { return std::make_unique<PluginLibrary>(pluginPath_); });
    // A stop signal that arrived between steps, outside any Setup call, still ends the host before
    // anything is wired.
    if (stop.Requested()) StopBeforePolling(stop.Signal(), "the start");
    WireStreams(reads.site);
    std::vector<OutputStream*> reopened;
    if (pluginLog_) reopened.push_back(pluginLog_.get());
    if (eventsFile_) reopened.push_back(eventsFile_.get());
    // Only the plugin's log and the events file, when they are open, are handed over for
    // reopening.
    reopen_ = std::make_unique<ReopenOnHangup>(stop, console_, reopened);
}

RunWiring::~RunWiring() = default;

void RunWiring::OpenOutputs(StopSignals& stop) {
    if (!files_.pluginLog.empty())
        pluginLog_ = Setup(&stop, "opening the plugin's log", [&] {
            try {
                return OutputStream::AppendTo(files_.pluginLog, "the plugin's lines");
            } catch (const std::runtime_error& e) {
                // A log the user chose fails with its own message, which Setup turns into a
                // SetupError.
                if (files_.pluginLogChosen) throw;
                // The default place: say how to choose another.
                throw SetupError(std::string(e.what()) +
                                 " (--plugin-log FILE writes them elsewhere, -v shows them here)");
            }
        });
    if (!files_.events.empty() && files_.events != "-")
        eventsFile_ = Setup(&stop, "opening --events",
                            [&] { return OpenEventsFile(files_.events, cutOffEvents_); });
    // History is always opened; per its field, an empty path keeps it in memory.
    history_ = Setup(&stop, "opening --history",
                     [&] { return std::make_unique<HistoryStore>(files_.history); });
}

void RunWiring::ServeStatus(const RunReads& reads, StopSignals& stop) {
    std::vector<HostFacts> facts;
    for (const StatusCabinet& cabinet : reads.cabinets)
        facts.push_back(StatusFacts(polling_.interval, cabinet));
    // The handler below holds a reference to *status_. Because status_ is declared before http_,
    // the board is destroyed after the server.
    status_ = std::make_unique<SiteBoard>(facts, reads.site);
    http_ = Setup(&stop, "opening --http", [&] {
        try {
            return std::make_unique<vardex::http::WebServer>(
                polling_.http->address, polling_.http->port,
                [&boards = *status_](const std::string& path, const HttpQuery& query) {
                    return StatusResource(path, query, boards);
                });
        } catch (const std::runtime_error& e) {
            // The message is prefixed so that an address already in use is tied to --http.
            throw SetupError(std::string("--http ") + e.what());
        }
    });
}

void RunWiring::WireStreams(bool site) {
    // Without a log file, the plugin's lines go to the console behind the prefix.
    pluginOutput_ =
        std::make_unique<PluginOutput>(pluginLog_ ? *pluginLog_ : console_,
                                       pluginLog_ ? std::string() : PluginPrefix(pluginPath_));
    // The real standard output is reached through pluginOutput_. It is named after what the run
    // sends there.
    realStdout_ = std::make_unique<OutputStream>(
        pluginOutput_->RealStdout(),
        files_.events == "-" ? "events to standard output" : "tables to standard output");
    // Without --events, a default-constructed EventLog is used.
    events_ = polling_.events
                  ? std::make_unique<EventLog>(eventsFile_ ? *eventsFile_ : *realStdout_,
                                               polling_.events->records, polling_.events->only)
                  : std::make_unique<EventLog>();
    tables_ = std::make_unique<RecordTables>(
        polling_.show ? polling_.show->table : ShownTable::None,
        polling_.show ? polling_.show->format : TableFormat::Text, *realStdout_, site,
        polling_.show && polling_.show->raisedOnly);
    // This report needs events_, so it must come after the event log is built. The cut-off text is
    // written both to the console and as a "cut_off" event.
    if (!cutOffEvents_.empty()) {
        console_.WriteLine("vardex-host: --events " + files_.events +
                           " ended in a line cut off after " +
                           std::to_string(cutOffEvents_.size()) +
                           " bytes (an earlier run was stopped while writing it): kept whole in a "
                           "\"cut_off\" event");
        events_->Write(EventLine("cut_off")
                           .Add("length", static_cast<Json::UInt64>(cutOffEvents_.size()))
                           .Add("text", cutOffEvents_));
    }

    // The references by type, each of its own; the rest by name.
    outputs_ = std::make_unique<RunOutputs>(console_, *events_, *tables_, *pluginOutput_, cabinet_);
    outputs_->streams = {&console_, realStdout_.get()};
    if (pluginLog_) outputs_->streams.push_back(pluginLog_.get());
    if (eventsFile_) outputs_->streams.push_back(eventsFile_.get());
    outputs_->pluginLines = PluginLinesGo(files_, pluginPath_);
    if (http_) outputs_->statusUrl = http_->Url();
    // The pid file names the host once it runs: its devices started.
    if (pidFile_)
        outputs_->started = [this] {
            const std::string failed = pidFile_->Write();
            if (!failed.empty()) console_.WriteLine("vardex-host: " + failed);
        };
    if (status_) {
        // A site gets every board; a single cabinet gets board 0, its only one.
        if (site)
            outputs_->statusBoards = status_.get();
        else
            outputs_->status = &status_->Cabinet(0);
    }
}

// Only the polling choices and the resolved history path are copied. The command sets anything
// else, such as threads.
RunSettings RunWiring::Settings() const {
    RunSettings settings;
    settings.rounds = polling_.rounds;
    settings.interval = polling_.interval;
    settings.keepGoing = polling_.keepGoing;
    settings.restore = polling_.restore;
    settings.verbose = polling_.verbose;
    settings.history = files_.history;
    return settings;
}

}  // namespace vardex::host
