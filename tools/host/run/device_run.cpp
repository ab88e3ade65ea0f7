/*
 * Drives one device from start to end and reports each round on every output. Run calls Start,
 * then Poll once per round (with Query when asked), pausing between rounds, and ends with Finish;
 * a site calls Start, Poll and Finish itself for each cabinet. Every plugin call goes through
 * Invoke, which marks it for the stop signals, catches what it throws, collects the plugin's lines
 * and checks the outputs. Poll takes what the observer delivered, closes the round in record_,
 * feeds the cabinet state, and only then writes the round's events, lines and tables. Told runs on
 * the history writer's thread, so publishing to the status page is serialized by showMutex_. A
 * failed output sets outputFailed_, which Stopping reads, so the run ends after the current step.
 */
#include "tools/host/run/device_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "device/register_map.h"
#include "record_device/device_log.h"
#include "record_device/operating_mode.h"
#include "tools/common/local_time.h"
#include "tools/host/config/signal_file_check.h"
#include "tools/host/run/failure_reason.h"
#include "tools/host/run/pid_file.h"

namespace vardex::host {
namespace {

using Clock = std::chrono::steady_clock;

// How long the host waits for the plugin's lines of one call to be forwarded.
constexpr std::chrono::milliseconds kCollectWait{5000};

}  // namespace

// The initializers read members declared above them in the header: lead_ and events_ use
// identity_, alarms_ and changes_ use lead_ and events_, and controller_ uses observer_.
// Reordering the declarations would make them read members not yet set. For example, the name
// "row-a" gives the lead "vardex-host: row-a: ", and an empty name gives "vardex-host: ".
DeviceRun::DeviceRun(const RunSettings& options, const RunOutputs& outputs, HistoryStore& history,
                     std::string pluginPath, const HostDeviceSetting& setting, StopSignals& stop,
                     CabinetIdentity identity)
    : options_(options),
      outputs_(outputs),
      identity_(std::move(identity)),
      lead_("vardex-host: " + (identity_.name.empty() ? std::string() : identity_.name + ": ")),
      events_(identity_.name.empty() ? outputs.events : outputs.events.ForCabinet(identity_.name)),
      history_(history),
      pluginPath_(std::move(pluginPath)),
      setting_(setting),
      linePrefix_(DeviceLogPrefix(identity_.number, setting_.peerAddress, setting_.peerPort)),
      alarms_(outputs.console, lead_),
      changes_(events_, outputs.console, lead_),
      observer_(std::make_shared<ReferenceObserver>(events_, alarms_, history, identity_.name)),
      controller_(std::make_shared<HMQController>(observer_)),
      stop_(stop) {
    // Only a run without a cabinet name ends the process itself when a signal arrives during a
    // plugin call. A site handles that for its cabinets.
    if (identity_.name.empty())
        stop_.SetOnStopInCall(
            [this](int signal, const std::string& call) { LeaveInCall(signal, call); });
}

void DeviceRun::UseWriter(HistoryWriter& writer) {
    // The observer calls this factory on the polling thread each time it queues a record. round_
    // is copied then, so the writer's later answer is matched to the round that queued the record,
    // even after round_ has moved on.
    observer_->SetWriter(&writer, [this] {
        // Asked on the polling thread, as the record is queued.
        const unsigned long round = round_;
        return HistoryWriter::Done(
            [this, round](const StoreResult& result) { Told(round, result); });
    });
}

// Runs on the writer's thread when the writer answers. The answer goes into record_ and the rounds
// are republished without the cabinet's state.
void DeviceRun::Told(unsigned long round, const StoreResult& result) {
    const RoundRecord::Told told = record_.Tell(round, result.stored, result.failure);
    // The writer's answer shows at once: the status page and the metrics
    // do not wait for the next round.
    ShowRounds(false);
    // An answer before the round's line is said in it.
    if (result.stored || told.early) return;
    // Round 0 means the record was queued before the first Poll set round_. The prefix is left out
    // then: for example "vardex-host: record NOT stored (...)" instead of "vardex-host: round 3:
    // record NOT stored (...)".
    outputs_.console.WriteLine(
        lead_ + (round != 0 ? "round " + std::to_string(round) + ": " : std::string()) +
        "record NOT stored (" + result.failure + ")");
}

void DeviceRun::StartRound(unsigned long call, bool onTime) {
    record_.Open(call);
    // Exactly one of the two counters goes up for each round a site starts. Finish reports both
    // counters only for a site.
    ++(onTime ? onTime_ : late_);
}

// A site takes from the shared lines only those that start with this device's prefix. Otherwise it
// waits up to kCollectWait (5 s) for the plugin's forwarded lines and draws the reason from them.
// Either way lastReason_ is overwritten after every call, so Facts reads the reason of the latest
// call.
void DeviceRun::CollectLines() {
    if (outputs_.failureLines != nullptr)
        lastReason_ = outputs_.failureLines->Take(linePrefix_, kCollectWait);
    else
        lastReason_ = ReasonOfFailedRound(outputs_.plugin.Collect(kCollectWait), linePrefix_);
}

bool DeviceRun::Invoke(const std::string& op, const std::function<void()>& call,
                       std::string* thrown) {
    std::string what;
    bool returned = true;
    // Exceptions are caught inside the callable handed to InCall, so none leaves the marked call.
    // A call that throws still runs the remaining steps below.
    stop_.InCall(op, [&] {
        try {
            call();
        } catch (const std::exception& e) {
            returned = false;
            what = e.what();
        } catch (...) {
            returned = false;
            what = "an exception of unknown type";
        }
    });
    // Collected whether or not the call threw, so lines the plugin wrote before throwing are
    // consumed with that call.
    CollectLines();
    if (!returned) {
        events_.Write(EventLine("error").Add("op", op).Add("what", what));
        outputs_.console.WriteLine(lead_ + op + " failed: " + what);
        if (thrown != nullptr) *thrown = what;
    }
    CheckOutputs();
    return returned;
}

// Returns the status from Finish. If Start refuses, no rounds are counted, so Finish returns 1.
// The loop ends on a stop, on an output failure, or after the last asked round.
int DeviceRun::Run(const PluginLibrary& plugin, const Json::Value& config,
                   const std::string& cache) {
    SlowRoundWatch watch(outputs_.console);
    if (!Start(plugin.CreateDevice(), config, cache)) return Finish("");
    if (outputs_.started) outputs_.started();
    for (unsigned long call = 1; !Stopping() && (!options_.rounds || call <= *options_.rounds);
         ++call) {
        Poll(call, watch);
        if (options_.query && !Stopping()) Query(call);
        // No pause follows the last round. With --rounds 3 the run pauses after rounds 1 and 2
        // only.
        if (!options_.rounds || call < *options_.rounds) stop_.Pause(options_.interval);
    }
    // The device is destroyed before the summary is written.
    device_.reset();
    const int signal = stop_.Signal();
    // Signal 0 means the loop ended without a signal: the rounds ran out or an output failed.
    // round_ stays 0 until the first Poll, which tells a stop during the start from one between
    // rounds.
    if (signal == 0) return Finish("");
    return Finish("stopped by " + SignalName(signal) +
                  (round_ == 0 ? " during the start, before polling" : " between rounds"));
}

// The order here matters. Init runs before DataId is read. The start-up line is said before
// InitSetting. The working directory is changed only around InitSetting. Directory errors throw
// instead of returning false.
bool DeviceRun::Start(std::unique_ptr<HMQSocketDevice> device, const Json::Value& config,
                      const std::string& cache, int returnTo) {
    device_ = std::move(device);
    Invoke("Init", [&] {
        const int result = device_->Init(controller_, identity_.number, config);
        events_.Write(EventLine("init").Add("result", result));
    });
    // Read even when Init threw: only a failed InitSetting ends the start.
    observer_->SetDataId(device_->DataId());

    if (!identity_.workdir.empty() && chdir(identity_.workdir.c_str()) != 0)
        throw std::runtime_error("cannot change to " + identity_.workdir + ": " +
                                 std::strerror(errno));
    // Before InitSetting, whose settings dump (with -v) would bury it.
    StartupLine(config);
    // Runs in the cabinet's working directory when one is set; the chdir above happened first.
    initSettingFailed_ = !Invoke("InitSetting", [&] { device_->InitSetting(config); });
    // The working directory is the whole process's: the next cabinet's
    // signal file is found from where the host started.
    if (returnTo >= 0 && fchdir(returnTo) != 0)
        throw std::runtime_error(std::string("cannot change back to the starting directory: ") +
                                 std::strerror(errno));
    if (initSettingFailed_ && !options_.keepGoing) {
        outputs_.console.WriteLine(
            lead_ +
            "stopping: the device's settings did not load (--check tells why; "
            "--keep-going polls anyway)");
        // The device is gone after a false return, so the caller must not poll.
        device_.reset();
        return false;
    }

    // Each of the next steps is skipped once a stop is requested or an output has failed.
    if (options_.restore && !Stopping()) Restore();
    if (!options_.cache.empty() && !Stopping()) Cache(cache);
    for (const ControlCommand& command : options_.controls)
        if (!Stopping()) Control(command);
    // A cache load publishes, and may store, outside any round.
    const DeviceDelivery beforeRounds = observer_->TakeDelivery();
    // What was published or stored before the rounds is counted apart, so round 1 does not claim
    // it.
    record_.AddHistoryWrites(beforeRounds.stored, beforeRounds.notStored);
    ShowRounds(true);
    return true;
}

// For example, --rounds 1 gives "1 round", and --rounds 3 with an interval of 10 gives "3 rounds,
// 10 s apart". Without --rounds it gives "polling every 10 s until stopped".
void DeviceRun::StartupLine(const Json::Value& config) {
    std::string line = lead_ + "plugin " + pluginPath_ + "; ";
    line += setting_.peerAddress.empty()
                ? std::string("no peer in the configuration, so the device does not poll")
                : "peer " + setting_.peerAddress + ":" + std::to_string(setting_.peerPort);
    // A site's cabinets share one log: the name its lines carry there.
    if (!identity_.name.empty())
        line += ", device " + std::to_string(identity_.number) + " in the plugin's lines";
    line += "; ";
    std::ostringstream pause;
    pause << options_.interval << " s";
    if (!identity_.name.empty()) line += "workdir " + identity_.workdir + "; ";
    if (!options_.rounds)
        line += "polling every " + pause.str() + " until stopped";
    else
        line += std::to_string(*options_.rounds) + (*options_.rounds == 1 ? " round" : " rounds") +
                (*options_.rounds > 1 ? ", " + pause.str() + " apart" : std::string());
    line += "; ";
    try {
        // A configuration without an operating mode counts as mode 1. Only mode 1 checks the
        // signal file and configures the cabinet with its alarm ids.
        const std::int32_t mode = ReadOperatingMode(config).value_or(1);
        if (mode == 1) {
            const SignalFileReport report = stop_.InCall("the start-up check", [&] {
                return CheckSignalFile(device_->DataId(), device_->DeviceType());
            });
            outputs_.cabinet.Configure(report.alarmIds);
            line += ReportSummary(report);
        } else
            line += "mode " + std::to_string(mode) + ", no signal file";
    } catch (const std::exception&) {
        line += "a b_mode that cannot be read";
    }
    if (!outputs_.statusUrl.empty()) line += "; status page " + outputs_.statusUrl;
    outputs_.console.WriteLine(
        line + (outputs_.pluginLines.empty() ? std::string() : "; " + outputs_.pluginLines));
}

// A store that cannot be read, or a newest row that holds no record, counts as a refused record,
// which makes the exit status 1. Having no stored record at all is only said and does not count
// against the run.
void DeviceRun::Restore() {
    std::optional<StoredRecord> newest;
    const std::uint32_t dataId = device_->DataId();
    try {
        newest = history_.Newest(dataId, identity_.name);
    } catch (const std::runtime_error& e) {
        outputs_.console.WriteLine(lead_ + "cannot restore: " + e.what());
        cacheRefused_ = true;
        return;
    }
    if (!newest) {
        outputs_.console.WriteLine(lead_ + "no stored record of data id " + std::to_string(dataId) +
                                   " to restore");
        return;
    }
    const std::string what =
        "the record restored from row " + std::to_string(newest->row) + " of " + history_.Name();
    if (!newest->notBytes.empty()) {
        outputs_.console.WriteLine(lead_ + "cannot restore: row " + std::to_string(newest->row) +
                                   " of " + history_.Name() + ", the newest of data id " +
                                   std::to_string(dataId) + ", holds " + newest->notBytes +
                                   ", not a record");
        cacheRefused_ = true;
        return;
    }
    const std::vector<unsigned char>& bytes = newest->bytes;
    // The byte count is narrowed to int for the device's call.
    Load(what, bytes.size(),
         [&] { return device_->LoadFromCache(bytes.data(), static_cast<int>(bytes.size())); });
}

void DeviceRun::Cache(const std::string& cache) {
    Load("the cached record from " + options_.cache, cache.size(),
         [&] { return device_->LoadFromCache(cache); });
}

// Only a result of 1 is taken as accepted. Any other result, or a throw, sets cacheRefused_. Only
// a returned refusal gets the line comparing the length with kRecordSize; a throw is already
// reported by Invoke.
void DeviceRun::Load(const std::string& what, std::size_t length,
                     const std::function<int()>& load) {
    int result = 0;
    const bool returned = Invoke("LoadFromCache", [&] {
        result = load();
        events_.Write(EventLine("cache")
                          .Add("length", static_cast<Json::UInt64>(length))
                          .Add("result", result));
    });
    if (!returned) {
        cacheRefused_ = true;
        return;
    }
    if (result == 1) return;
    cacheRefused_ = true;
    outputs_.console.WriteLine(lead_ + "the device refused " + what + " (" +
                               std::to_string(length) + " bytes; a record is " +
                               std::to_string(kRecordSize) + ")");
}

void DeviceRun::Control(const ControlCommand& command) {
    Invoke("DeviceIoControl", [&] {
        // The device may write at most these 4 zeroed bytes.
        unsigned char out[4] = {};
        int outReturned = 0;
        const int result = device_->DeviceIoControl(command.code, command.payload.data(),
                                                    static_cast<int>(command.payload.size()), out,
                                                    static_cast<int>(sizeof out), outReturned);
        // Clamps the count the device reports to the buffer: 7 shows 4 bytes and -1 shows none.
        const std::size_t shown =
            outReturned < 0
                ? 0
                : std::min<std::size_t>(static_cast<std::size_t>(outReturned), sizeof out);
        events_.Write(EventLine("control")
                          .Add("code", command.code)
                          .Add("result", result)
                          .Add("outReturned", outReturned)
                          .Add("out", Hex(out, shown)));
    });
}

// round_ is set first so that a record queued during RefreshStatus is tied to this round. The
// watch times only the RefreshStatus call itself.
void DeviceRun::Poll(unsigned long call, SlowRoundWatch& watch,
                     const std::function<void()>& returnedNow) {
    round_ = call;
    record_.Open(call);
    int result = 0;
    std::string thrown;
    const Clock::time_point started = Clock::now();
    watch.Start(call, lead_);
    const bool returned = Invoke(
        "RefreshStatus", [&] { result = device_->RefreshStatus(); }, &thrown);
    watch.Stop();
    // Runs after Invoke has collected the plugin's lines and before anything of the round is kept.
    if (returnedNow) returnedNow();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    DeviceDelivery delivery = observer_->TakeDelivery();
    RoundReport report;
    report.round = call;
    report.seconds = seconds;
    report.ended = WallClock::now();
    const RoundVerdict verdict =
        record_.Close(call, Facts(returned, thrown, delivery), seconds, report.ended);
    // A stop left the round while it ran: its summary says so.
    if (verdict.outcome == RoundOutcome::Unfinished) return;
    report.outcome = verdict.outcome;
    report.reason = verdict.reason;
    report.record = std::move(delivery.record);
    report.reportedIds = std::move(delivery.reportedIds);
    // The cabinet's changes are computed once and used by both the alarm lines and the link line.
    const RoundChanges changed = outputs_.cabinet.AddRound(report);
    ShowRounds(true);
    // A call that threw gives a null result, so the event carries no "result".
    RefreshEvent(call, returned ? &result : nullptr, verdict, seconds);
    // On the console, alarm changes come before the round's line and the link change after it.
    changes_.WriteAlarms(call, changed);
    RoundLine(call, verdict, seconds);
    changes_.WriteLink(changed);
    // Tables are written only for a round whose record was published.
    if (verdict.Published())
        outputs_.tables.Write(call, report.record, report.reportedIds.Ids(), identity_.name);
    CheckOutputs();
}

RoundFacts DeviceRun::Facts(bool returned, const std::string& thrown,
                            const DeviceDelivery& delivery) const {
    RoundFacts facts;
    facts.returned = returned;
    facts.thrown = thrown;
    facts.published = delivery.published;
    facts.stored = delivery.stored;
    facts.notStored = delivery.notStored;
    facts.queued = delivery.queued;
    facts.storeFailure = delivery.storeFailure;
    facts.pluginReason = lastReason_;
    // True whenever a peer is configured, whether or not it answered.
    facts.peer = !setting_.peerAddress.empty();
    return facts;
}

void DeviceRun::RefreshEvent(unsigned long call, const int* result, const RoundVerdict& verdict,
                             double seconds) {
    // Not made when it is not written: a site makes one a round per cabinet.
    if (!events_.Keeps("refresh")) return;
    const bool completed = verdict.Published();
    EventLine refresh("refresh");
    refresh.Add("call", static_cast<Json::UInt64>(call));
    if (result != nullptr) refresh.Add("result", *result);
    refresh.Add("completed", completed).Add("seconds", seconds);
    // "queued" replaces "stored" because the writer has not answered yet. "stored" is true only
    // for Completed, so a NotStored round gets false.
    if (verdict.queued)
        refresh.Add("queued", true);
    else if (completed)
        refresh.Add("stored", verdict.outcome == RoundOutcome::Completed);
    if (!verdict.reason.empty()) refresh.Add("reason", verdict.reason);
    events_.Write(refresh);
}

void DeviceRun::RoundLine(unsigned long call, const RoundVerdict& verdict, double seconds) {
    const std::string round = lead_ + "round " + std::to_string(call);
    // The raised alarms come from the cabinet's state, which Poll has already updated with this
    // round.
    const std::string raised = RaisedText(outputs_.cabinet.Overview());
    const std::string& reason = verdict.reason;
    switch (verdict.outcome) {
        case RoundOutcome::Completed:
            outputs_.console.WriteLine(
                round + " completed in " + SecondsText(seconds) + ": record published and " +
                (verdict.queued ? "queued for the history, " : "stored, ") + raised);
            break;
        case RoundOutcome::NotStored:
            outputs_.console.WriteLine(round + " completed in " + SecondsText(seconds) +
                                       ": record published but NOT stored (" + reason + "), " +
                                       raised);
            break;
        case RoundOutcome::Failed: {
            // With -v, when the plugin gave the reason and explaining adds nothing, the line
            // points to the plugin's line instead of repeating it.
            const std::string explained = ExplainedReason(reason);
            // With -v the plugin's own line is just above: the reason once.
            outputs_.console.WriteLine(
                round + " failed after " + SecondsText(seconds) +
                (options_.verbose && verdict.fromPlugin && explained == reason
                     ? std::string(": as the plugin's line above says")
                     : ": " + explained));
            break;
        }
        case RoundOutcome::HeldOff:
            outputs_.console.WriteLine(round + " held off: " + reason);
            break;
        case RoundOutcome::Unfinished:
            outputs_.console.WriteLine(round + " left unfinished (" + reason + ")");
            break;
    }
}

// Both the polling thread and the writer's thread (through Told) call this, and the mutex keeps
// their publishing apart. Without a status board nothing is published.
void DeviceRun::ShowRounds(bool withCabinet) {
    if (outputs_.status == nullptr) return;
    const std::lock_guard<std::mutex> lock(showMutex_);
    if (withCabinet)
        outputs_.status->Publish(outputs_.cabinet.Snapshot(), record_.History());
    else
        outputs_.status->PublishRounds(record_.History());
}

void DeviceRun::Query(unsigned long call) {
    std::string what;
    // Only std::exception is caught here. A failed query writes only a "query" event with the
    // text, and it does not affect the round's outcome.
    stop_.InCall("Get_Value", [&] {
        try {
            device_->Get_Value(0, "");
        } catch (const std::exception& e) {
            what = e.what();
        }
    });
    CollectLines();
    if (!what.empty())
        events_.Write(
            EventLine("query").Add("call", static_cast<Json::UInt64>(call)).Add("what", what));
    CheckOutputs();
}

// An output failure stops the run just as a stop signal does.
bool DeviceRun::Stopping() { return stop_.Requested() || outputFailed_; }

void DeviceRun::CheckOutputs() {
    // Only the first failed output is reported. After that, every call returns at once.
    if (outputFailed_) return;
    for (const OutputStream* stream : outputs_.streams) {
        const std::optional<std::string> failure = stream->Failure();
        if (!failure) continue;
        outputFailed_ = true;
        // Said on standard error, unless that is the output that failed.
        outputs_.console.WriteLine("vardex-host: " + *failure + "; stopping");
        return;
    }
}

// The first 19 characters of each local timestamp are kept. While the cabinet is lost without any
// past contact, its alarms are said to be unknown.
std::string DeviceRun::AlarmsSummary(const CabinetSnapshot& cabinet) const {
    if (cabinet.link.state != LinkState::Lost) return RaisedText(cabinet, " now");
    std::string text = "cabinet unreachable since " +
                       LocalTimestamp(cabinet.link.lostSince).substr(0, 19) + " (" +
                       cabinet.link.reason + "); ";
    if (!cabinet.link.lastContact) return text + "its alarms are not known";
    return text + "last known at " + LocalTimestamp(*cabinet.link.lastContact).substr(0, 19) +
           ": " + RaisedText(cabinet);
}

// For example, with --rounds 5 and a stop after 3 rounds, allRounds is false and the status is 1.
// Without --rounds the run needs at least one round.
int DeviceRun::Finish(const std::string& stop) {
    const RoundTally tally = record_.Tally();
    const CabinetSnapshot cabinet = outputs_.cabinet.Overview();
    const bool site = !identity_.name.empty();
    outputs_.console.WriteLine(
        lead_ + "summary: " + (stop.empty() ? std::string() : stop + "; ") + tally.Text() +
        (site ? " (" + std::to_string(onTime_) + " on time, " + std::to_string(late_) + " late)"
              : std::string()) +
        "; " + AlarmsSummary(cabinet));
    const bool lost = cabinet.link.state == LinkState::Lost;
    EventLine summary("summary");
    summary.Add("rounds", static_cast<Json::UInt64>(tally.Rounds()))
        .Add("completed", static_cast<Json::UInt64>(tally.Completed()))
        .Add("failed", static_cast<Json::UInt64>(tally.Failed()))
        .Add("notStored", static_cast<Json::UInt64>(tally.NotStored()))
        .Add("unfinished", static_cast<Json::UInt64>(tally.Unfinished()));
    if (site)
        summary.Add("onTime", static_cast<Json::UInt64>(onTime_))
            .Add("late", static_cast<Json::UInt64>(late_));
    // A link that is neither up nor lost is "unknown". "lastKnown" says whether the alarm counts
    // date from the last contact.
    summary.Add("alarmsRaised", static_cast<Json::UInt64>(cabinet.Raised()))
        .Add("alarmsRaisedNotConfigured", static_cast<Json::UInt64>(cabinet.RaisedNotConfigured()))
        .Add("link", cabinet.link.state == LinkState::Up ? "up"
                     : lost                              ? "lost"
                                                         : "unknown")
        .Add("lastKnown", lost);
    if (cabinet.link.lastContact)
        summary.Add("lastContact", LocalTimestamp(*cabinet.link.lastContact));
    if (!stop.empty()) summary.Add("stop", stop);
    events_.Write(summary);
    CheckOutputs();

    // Run until stopped, at least one round is asked for.
    const bool allRounds =
        options_.rounds ? tally.Rounds() == *options_.rounds : tally.Rounds() > 0;
    const bool ok =
        !initSettingFailed_ && !cacheRefused_ && !outputFailed_ && tally.AllStored() && allRounds;
    return ok ? 0 : 1;
}

// Runs on the signal thread while the device's thread is still inside a plugin call. Leave returns
// the number of the round in progress, or 0 when the stop hit a call outside any round. The
// plugin's lines are collected for at most half a second before the summary.
void DeviceRun::LeaveInCall(int signal, const std::string& call) {
    outputs_.plugin.Collect(std::chrono::milliseconds(500));
    const unsigned long round = record_.Leave();
    const std::string left =
        round != 0 ? "round " + std::to_string(round) + " left unfinished (" + kLeftUnfinished + ")"
                   : call + " left unfinished";
    const int status = Finish("stopped by " + SignalName(signal) + " during " + call + ": " + left);
    // The device's thread is inside the plugin and cannot be joined or
    // unwound: end the process here. Every output is written straight to
    // its descriptor; SQLite's journal keeps a store in progress whole or
    // undone.
    LeaveProcess(status);
}

}  // namespace vardex::host
