#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/device_setting.h"
#include "host/hmq_controller.h"
#include "host/hmq_socket_device.h"
#include "host/plugin_library.h"
#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/cabinet/change_report.h"
#include "tools/host/cabinet/round_outcome.h"
#include "tools/host/cabinet/round_record.h"
#include "tools/host/history/history_store.h"
#include "tools/host/history/history_writer.h"
#include "tools/host/output/event_log.h"
#include "tools/host/output/output_stream.h"
#include "tools/host/output/record_tables.h"
#include "tools/host/run/alarm_service.h"
#include "tools/host/run/plugin_output.h"
#include "tools/host/run/reference_observer.h"
#include "tools/host/run/round_failure_lines.h"
#include "tools/host/run/run_settings.h"
#include "tools/host/run/slow_round_watch.h"
#include "tools/host/run/stop_signals.h"
#include "tools/host/status/site_board.h"
#include "tools/host/status/status_board.h"

namespace vardex::host {

// Where a run writes: the outputs every run has, then the rest set by
// name.
struct RunOutputs {
    RunOutputs(OutputStream& consoleStream, EventLog& eventLog, RecordTables& recordTables,
               PluginOutput& pluginOutput, CabinetState& cabinetState)
        : console(consoleStream),
          events(eventLog),
          tables(recordTables),
          plugin(pluginOutput),
          cabinet(cabinetState) {}

    OutputStream& console;  // standard error: the host's own lines
    EventLog& events;
    RecordTables& tables;
    PluginOutput& plugin;
    CabinetState& cabinet;  // fed after every round; others may read it meanwhile
    std::vector<const OutputStream*> streams;  // every output, to notice a write that failed
    std::string pluginLines;  // where the plugin's lines go, for the start-up line
    StatusBoard* status = nullptr;  // --http: where each round's state goes
    std::string statusUrl;  // --http: said in the start-up line
    // A site's: the plugin's lines of every thread, each round taking its
    // own reason by its device's prefix. Null: the plugin's lines after a
    // call are that call's.
    RoundFailureLines* failureLines = nullptr;
    // --http over a site: each cabinet's board, in the site file's order,
    // where its rounds go (status is null then).
    SiteBoard* statusBoards = nullptr;
    // Told once the device (of a site: every cabinet's) started, before
    // the first round: the host runs.
    std::function<void()> started = nullptr;
};

// Whose device a run drives: the one of --config, or a cabinet of a site.
struct CabinetIdentity {
    // Empty: the one cabinet of --config, whose lines, events and history
    // rows carry no name. A site's cabinets carry theirs in each.
    std::string name;
    unsigned number = 1;  // handed to Init
    std::string workdir;  // InitSetting runs there; empty: where the host runs
};

// One device driven from start to end: Init, InitSetting, the start-up
// line, --restore, --cache, --control, the polls, and the summary. Every
// plugin call is marked for the stop signals; after each, the plugin's lines
// are collected, so that a failed round can say the plugin's reason. A site
// drives one per cabinet through Start, Poll and Finish; its state stays
// small: no thread and no file of its own.
class DeviceRun {
public:
    // Without a cabinet name, takes over stop's calls left on a signal: the
    // site does that for its cabinets.
    DeviceRun(const RunSettings& options, const RunOutputs& outputs, HistoryStore& history,
              std::string pluginPath, const HostDeviceSetting& setting, StopSignals& stop,
              CabinetIdentity identity);

    // The whole run of one cabinet. Returns the exit status: 0 when every
    // round completed and stored its record (with --rounds N: all N of
    // them), 1 otherwise.
    int Run(const PluginLibrary& plugin, const Json::Value& config, const std::string& cache);

    // Init, InitSetting (in the cabinet's working directory, and back to
    // returnTo when it is a directory descriptor), --restore, --cache,
    // --control. False when the run must not poll: the settings did not
    // load, without --keep-going (the device is gone then).
    bool Start(std::unique_ptr<HMQSocketDevice> device, const Json::Value& config,
               const std::string& cache, int returnTo = -1);
    // One round; returned runs once RefreshStatus has returned and the
    // plugin's lines are collected, before anything of the round is kept.
    void Poll(unsigned long call, SlowRoundWatch& watch,
              const std::function<void()>& returned = {});
    // A site's round call starts, on time (within a tenth of the interval
    // after it was due) or late: from now on a stop leaves it unfinished.
    void StartRound(unsigned long call, bool onTime);
    // A stop leaves the round in progress: it counts as unfinished. Its
    // number; 0 when no round was in progress.
    unsigned long LeaveRound() { return record_.Leave(); }
    // A site's: the records go through the writer, stored or not as it
    // tells later. The writer is flushed or abandoned before Finish.
    void UseWriter(HistoryWriter& writer);
    // The device destroyed, as the site host does at the end.
    void EndDevice() { device_.reset(); }
    // The summary line and event; returns the exit status.
    int Finish(const std::string& stop);
    bool OutputFailed() const { return outputFailed_; }
    const std::string& Name() const { return identity_.name; }
    std::size_t OnTime() const { return onTime_; }
    std::size_t Late() const { return late_; }
    // The cabinet's rounds so far, as its summary counts them.
    RoundTally Tally() const { return record_.Tally(); }
    unsigned long Round() const { return round_; }

private:
    // Runs one plugin call; false when it threw, which is reported as an
    // "error" event and a line. thrown receives the exception's text.
    bool Invoke(const std::string& op, const std::function<void()>& call,
                std::string* thrown = nullptr);
    void StartupLine(const Json::Value& config);
    void Restore();
    void Cache(const std::string& cache);
    // Runs load, a LoadFromCache call with length bytes; what names the
    // record in the line said when the device refuses it.
    void Load(const std::string& what, std::size_t length, const std::function<int()>& load);
    void Control(const ControlCommand& command);
    void Query(unsigned long call);
    // What the round did, for its outcome.
    RoundFacts Facts(bool returned, const std::string& thrown,
                     const DeviceDelivery& delivery) const;
    // The round's "refresh" event and its line on standard error.
    void RefreshEvent(unsigned long call, const int* result, const RoundVerdict& verdict,
                      double seconds);
    void RoundLine(unsigned long call, const RoundVerdict& verdict, double seconds);
    // The rounds, with the cabinet's state or without, to the status page.
    void ShowRounds(bool withCabinet);
    bool Stopping();
    // Reports an output that failed since the last look; the run then ends.
    void CheckOutputs();
    // The plugin's lines of the call just made: the device's reason for a
    // failed round, found by the prefix of its lines.
    void CollectLines();
    // What the summary says of the alarms: now, or last known while the
    // cabinet is unreachable.
    std::string AlarmsSummary(const CabinetSnapshot& cabinet) const;
    // How storing a record of the round went, told by the history writer.
    void Told(unsigned long round, const StoreResult& result);
    // The signal thread's end of a run whose plugin call does not return.
    [[noreturn]] void LeaveInCall(int signal, const std::string& call);

    const RunSettings& options_;
    RunOutputs outputs_;
    const CabinetIdentity identity_;
    const std::string lead_;  // "vardex-host: ", with the cabinet's "row-a: " in a site
    EventLog events_;  // the cabinet's: its events carry its name in a site
    HistoryStore& history_;
    const std::string pluginPath_;
    const HostDeviceSetting setting_;
    // How the device's lines start (record_device/device_log.h): the number
    // and peer handed to it.
    const std::string linePrefix_;
    AlarmService alarms_;
    ChangeReport changes_;
    std::shared_ptr<ReferenceObserver> observer_;
    std::shared_ptr<HMQController> controller_;
    std::unique_ptr<HMQSocketDevice> device_;

    std::string lastReason_;  // the plugin's reason for a round that failed in the last call
    RoundRecord record_;  // each round's outcome: what every output says of the rounds
    std::mutex showMutex_;  // the polling and the writer's threads publish in turn
    unsigned long round_ = 0;  // the round being polled
    bool initSettingFailed_ = false;
    bool cacheRefused_ = false;  // a --cache or --restore record the device did not take
    bool outputFailed_ = false;
    std::size_t onTime_ = 0;
    std::size_t late_ = 0;
    StopSignals& stop_;
};

}  // namespace vardex::host
