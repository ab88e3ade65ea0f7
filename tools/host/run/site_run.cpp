/*
 * Runs a whole site. The constructor builds one DeviceRun per cabinet, each given a copy of the
 * outputs that points at its own state and status board and at the shared RoundFailureLines. Run
 * starts the devices one after another on the calling thread. It then fills a min-heap of due
 * times, and a pool of Work threads pops the earliest cabinet, polls it outside the mutex and
 * pushes it back with its next slot. mutex_ guards the heap, stopping_, leaving_ and each
 * cabinet's phase, and wake_ is notified on every change. A signal during a plugin call goes to
 * LeaveInCall, which reports and ends the process; otherwise Run ends the devices, drains the
 * history writer and writes the summaries through FinishAll.
 */
#include "tools/host/run/site_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tools/common/unique_fd.h"
#include "tools/host/run/pid_file.h"
#include "tools/host/run/round_failure_lines.h"
#include "tools/host/run/slow_round_watch.h"

namespace vardex::host {
namespace {

// How long a stop waits for rounds that returned to be reported.
constexpr std::chrono::seconds kReportWait{6};
// How long a stop waits for the records queued to be written; at the end
// of the rounds they are waited for: each transaction's wait for a lock is
// bounded.
constexpr std::chrono::milliseconds kStopWriteWait{500};
constexpr std::chrono::hours kEndWriteWait{1};

using Greater = std::greater<>;

}  // namespace

// One cabinet's slot: config is its site-file entry, state is what its DeviceRun reports into,
// phase is read and written under mutex_, and calls counts the rounds handed out, which gives the
// round number passed to StartRound and Poll.
struct SiteRun::Cabinet {
    SiteCabinet config;
    CabinetState state;
    std::unique_ptr<DeviceRun> run;
    Phase phase = Phase::Idle;
    unsigned long calls = 0;
};

SiteRun::SiteRun(const RunSettings& options, const RunOutputs& outputs, HistoryStore& history,
                 std::string pluginPath, std::vector<SiteCabinet> cabinets, StopSignals& stop)
    : options_(options),
      outputs_(outputs),
      history_(history),
      pluginPath_(std::move(pluginPath)),
      stop_(stop),
      failureLines_(std::make_unique<RoundFailureLines>(outputs.plugin)) {
    // Without --threads the pool gets one thread per cabinet, up to kDefaultThreads: 2 cabinets
    // give 2 threads, 10 give 4. An empty cabinet list gives 0 threads, so nothing is polled.
    threads_ = options.threads.value_or(
        static_cast<unsigned>(std::min<std::size_t>(cabinets.size(), kDefaultThreads)));
    // With no history file no writer is made, and UseWriter is not called for any cabinet.
    if (!options.history.empty()) writer_ = std::make_unique<HistoryWriter>(history);
    cabinets_.reserve(cabinets.size());
    for (SiteCabinet& config : cabinets) {
        auto cabinet = std::make_unique<Cabinet>();
        cabinet->config = std::move(config);
        // The plugin's lines are said once, in the site's line. Each
        // cabinet's rounds go to its own board of the status page.
        StatusBoard* const board =
            outputs.statusBoards ? &outputs.statusBoards->Cabinet(cabinets_.size()) : nullptr;
        // Console, events, tables and plugin are the site's own; only the state differs from
        // cabinet to cabinet.
        RunOutputs own(outputs.console, outputs.events, outputs.tables, outputs.plugin,
                       cabinet->state);
        own.streams = outputs.streams;
        own.status = board;
        own.statusUrl = outputs.statusUrl;
        own.failureLines = failureLines_.get();
        const SiteCabinet& c = cabinet->config;
        cabinet->run =
            std::make_unique<DeviceRun>(options, own, history, pluginPath_, c.setting, stop,
                                        CabinetIdentity{c.name, c.number, c.workdir});
        if (writer_) cabinet->run->UseWriter(*writer_);
        cabinets_.push_back(std::move(cabinet));
    }
    // From here on, a signal that arrives while a call is inside the plugin is handled by
    // LeaveInCall, which captures this.
    stop_.SetOnStopInCall(
        [this](int signal, const std::string& call) { LeaveInCall(signal, call); });
}

// Clears the stop callback that Run installs, since that callback captures this.
SiteRun::~SiteRun() { stop_.SetOnStop({}); }

const std::string& SiteRun::Name(std::size_t cabinet) const {
    return cabinets_.at(cabinet)->config.name;
}

const CabinetState& SiteRun::State(std::size_t cabinet) const {
    return cabinets_.at(cabinet)->state;
}

std::string SiteRun::StartupLine(const std::string& site) const {
    std::ostringstream pause;
    pause << options_.interval << " s";
    std::string line = "vardex-host: site " + site + ": " + std::to_string(cabinets_.size()) +
                       (cabinets_.size() == 1 ? " cabinet, " : " cabinets, ") +
                       std::to_string(threads_) + (threads_ == 1 ? " thread; " : " threads; ");
    if (!options_.rounds)
        line += "each polled every " + pause.str() + " until stopped";
    else
        line += std::to_string(*options_.rounds) + (*options_.rounds == 1 ? " round" : " rounds") +
                " each" + (*options_.rounds > 1 ? ", " + pause.str() + " apart" : std::string());
    return line + "; " + outputs_.pluginLines +
           " (one log for the site: each line starts with \"device N (address:port): \", N the "
           "cabinet's place in the site file)";
}

int SiteRun::Run(const PluginLibrary& plugin, const std::string& site) {
    // One provider for the whole site, held while its devices live.
    std::shared_ptr<HMQSocketDeviceProvider> provider;
    // The first provider that is an HMQSocketDeviceProvider is used, and every cabinet's device
    // comes from it.
    for (const std::shared_ptr<Provider>& candidate : plugin.Providers())
        if ((provider = std::dynamic_pointer_cast<HMQSocketDeviceProvider>(candidate))) break;
    if (!provider) throw std::runtime_error("plugin " + pluginPath_ + " provides no socket device");

    outputs_.console.WriteLine(StartupLine(site));
    // The starting directory is opened once and handed to each Start; O_CLOEXEC keeps the
    // descriptor out of child processes.
    const UniqueFd startedIn(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!startedIn.Valid())
        throw std::runtime_error(std::string("cannot open the starting directory: ") +
                                 std::strerror(errno));
    bool startFailed = false;
    // Starting stops at the first cabinet whose Start fails or whose output failed, and at a stop
    // request. started_ is set before Start begins, so it counts the cabinet being started, which
    // StartedText and LeaveInCall rely on.
    for (std::size_t i = 0; i < cabinets_.size() && !stop_.Requested(); ++i) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            started_ = i + 1;
        }
        Cabinet& cabinet = *cabinets_[i];
        std::unique_ptr<HMQSocketDevice> device(provider->create());
        if (!cabinet.run->Start(std::move(device), cabinet.config.device, "", startedIn.Get()) ||
            cabinet.run->OutputFailed()) {
            startFailed = true;
            break;
        }
    }

    // Polling begins only when every cabinet started and no stop came.
    if (!startFailed && !stop_.Requested()) {
        if (outputs_.started) outputs_.started();
        const Clock::time_point start = Clock::now();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = 0; i < cabinets_.size(); ++i)
                due_.push_back(Due{FirstDue(start, i, cabinets_.size(), options_.interval), i});
            // std::greater puts the earliest due time at the front of the heap.
            std::make_heap(due_.begin(), due_.end(), Greater());
            polling_ = true;
            // With --rounds 0, stopping_ is already set, so each worker returns without polling.
            stopping_ = options_.rounds && *options_.rounds == 0;
        }
        // On a stop, no new round begins: waiting workers wake and return, and rounds in progress
        // finish on their own threads.
        stop_.SetOnStop([this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        });
        // Catches a stop requested before the callback above was installed, which would otherwise
        // go unnoticed.
        if (stop_.Requested()) {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        std::vector<std::thread> pool;
        pool.reserve(threads_);
        for (unsigned t = 0; t < threads_; ++t) pool.emplace_back([this] { Work(); });
        // Run goes on only when every worker has returned.
        for (std::thread& thread : pool) thread.join();
    }
    // As the site host ends: every device, then the provider, then the library.
    for (const std::unique_ptr<Cabinet>& cabinet : cabinets_) cabinet->run->EndDevice();
    provider.reset();
    const int signal = stop_.Signal();
    // After a signal the writer gets kStopWriteWait; otherwise it gets up to kEndWriteWait.
    // EndWriting abandons whatever is still queued after that.
    EndWriting(signal != 0 ? Clock::duration(kStopWriteWait) : Clock::duration(kEndWriteWait));
    if (signal == 0) return FinishAll([](std::size_t) { return std::string(); }, "");
    const std::string by = "stopped by " + SignalName(signal);
    // A signal that reaches this point left the workers to return on their own, so it is reported
    // as between rounds once polling had begun.
    if (polling_)
        return FinishAll([&](std::size_t) { return by + " between rounds"; },
                         by + " between rounds");
    return FinishAll([&](std::size_t) { return by + " during the start, before polling"; },
                     by + " during the start, " + StartedText());
}

std::string SiteRun::StartedText() const {
    return std::to_string(started_) + " of " + std::to_string(cabinets_.size()) +
           (cabinets_.size() == 1 ? " cabinet" : " cabinets") + " started";
}

void SiteRun::Work() {
    SlowRoundWatch watch(outputs_.console);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The signal thread ends the process: nothing more of any cabinet.
        while (leaving_) wake_.wait(lock);
        // stopping_ is checked before the heap, so a stop lets no new round start.
        if (stopping_) return;
        // An empty heap means every cabinet is in a round on another thread or done. If none is in
        // or just past a call, nothing will be pushed again and the worker returns; otherwise it
        // waits for a round to come back.
        if (due_.empty()) {
            const bool polled = std::none_of(
                cabinets_.begin(), cabinets_.end(), [](const std::unique_ptr<Cabinet>& c) {
                    return c->phase == Phase::InCall || c->phase == Phase::AfterCall;
                });
            if (polled) return;
            wake_.wait(lock);
            continue;
        }
        const Due next = due_.front();
        const Clock::time_point now = Clock::now();
        // When the earliest round is not yet due, the worker sleeps until then or until woken by a
        // push or a stop, then checks everything again.
        if (next.at > now) {
            wake_.wait_until(lock, next.at);
            continue;
        }
        std::pop_heap(due_.begin(), due_.end(), Greater());
        due_.pop_back();
        Cabinet& cabinet = *cabinets_[next.cabinet];
        cabinet.phase = Phase::InCall;
        const unsigned long call = ++cabinet.calls;
        // Lateness in seconds: with a round due at 10.0 s, popped at 10.7 s and a 10 s interval,
        // 0.7 ≤ 1.0, so it is on time.
        const double late = std::chrono::duration<double>(now - next.at).count();
        cabinet.run->StartRound(call, OnTime(late, options_.interval));
        // Unlocked for the whole round, so other workers poll other cabinets meanwhile. The
        // cabinet is not in the heap, so no second thread can take it.
        lock.unlock();

        // Runs when the plugin call returns: it marks AfterCall, which LeaveInCall waits for, and
        // it blocks instead while leaving_ is set.
        cabinet.run->Poll(call, watch, [&] {
            std::unique_lock<std::mutex> returned(mutex_);
            while (leaving_) wake_.wait(returned);
            cabinet.phase = Phase::AfterCall;
        });

        lock.lock();
        cabinet.phase = Phase::Idle;
        // Any cabinet's output failure stops the whole site.
        if (cabinet.run->OutputFailed()) stopping_ = true;
        // The next slot is reckoned from the due time, not from the end of the round, to keep a
        // fixed rate. With --rounds N, a cabinet is Done after its Nth round and leaves the heap
        // for good.
        if (!options_.rounds || call < *options_.rounds) {
            due_.push_back(Due{NextDue(next.at, Clock::now(), options_.interval), next.cabinet});
            std::push_heap(due_.begin(), due_.end(), Greater());
        } else {
            cabinet.phase = Phase::Done;
        }
        // Wakes workers waiting for a push or on an empty heap, and lets LeaveInCall's wait
        // re-check the phases.
        wake_.notify_all();
    }
}

int SiteRun::FinishAll(const std::function<std::string(std::size_t cabinet)>& stopText,
                       const std::string& stop) {
    int status = 0;
    std::size_t rounds = 0;
    std::size_t onTime = 0;
    std::size_t late = 0;
    std::size_t completed = 0;
    std::size_t unfinished = 0;
    // Only cabinets whose Start began are summed, including one whose start was cut short.
    for (std::size_t i = 0; i < started_; ++i) {
        const Cabinet& cabinet = *cabinets_[i];
        // The site's status becomes 1 as soon as any cabinet's Finish reports non-zero.
        if (cabinet.run->Finish(stopText(i)) != 0) status = 1;
        const RoundTally tally = cabinet.run->Tally();
        rounds += tally.Rounds();
        completed += tally.Completed();
        unfinished += tally.Unfinished();
        onTime += cabinet.run->OnTime();
        late += cabinet.run->Late();
    }
    // A stop before every cabinet was polled.
    if (!polling_ && !stop.empty()) status = 1;
    outputs_.console.WriteLine(
        "vardex-host: site summary: " + std::to_string(cabinets_.size()) +
        (cabinets_.size() == 1 ? " cabinet, " : " cabinets, ") + std::to_string(threads_) +
        (threads_ == 1 ? " thread; " : " threads; ") + (stop.empty() ? "" : stop + "; ") +
        std::to_string(rounds) + (rounds == 1 ? " round: " : " rounds: ") +
        std::to_string(completed) + " completed" +
        (unfinished > 0 ? ", " + std::to_string(unfinished) + " left unfinished" : "") + "; " +
        std::to_string(onTime) + " on time, " + std::to_string(late) + " late" + WritingText());
    EventLine event("site");
    event.Add("cabinets", static_cast<Json::UInt64>(cabinets_.size()))
        .Add("threads", threads_)
        .Add("rounds", static_cast<Json::UInt64>(rounds))
        .Add("completed", static_cast<Json::UInt64>(completed))
        .Add("unfinished", static_cast<Json::UInt64>(unfinished))
        .Add("onTime", static_cast<Json::UInt64>(onTime))
        .Add("late", static_cast<Json::UInt64>(late));
    // History totals appear only when a writer exists, that is, with a history file.
    if (writer_) {
        const HistoryWriter::Totals written = writer_->Written();
        event.Add("historyStored", static_cast<Json::UInt64>(written.records))
            .Add("historyTransactions", static_cast<Json::UInt64>(written.batches))
            .Add("historySeconds", written.seconds)
            .Add("historyQueueFull", static_cast<Json::UInt64>(written.refused));
    }
    if (!stop.empty()) event.Add("stop", stop);
    outputs_.events.Write(event);
    return status;
}

void SiteRun::EndWriting(Clock::duration wait) {
    // A Flush result above zero means records were still queued after wait; Abandon then settles
    // them as not stored.
    if (writer_ && writer_->Flush(wait) > 0) writer_->Abandon();
}

std::string SiteRun::WritingText() const {
    if (!writer_) return {};
    const HistoryWriter::Totals written = writer_->Written();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", written.seconds);
    std::string text = "; history: " + std::to_string(written.records) +
                       (written.records == 1 ? " record" : " records") + " stored in " +
                       std::to_string(written.batches) +
                       (written.batches == 1 ? " transaction, " : " transactions, ") + seconds +
                       " s writing";
    if (written.refused > 0)
        text += ", " + std::to_string(written.refused) +
                (written.refused == 1 ? " record" : " records") +
                " not stored: the queue of records waiting to be written was full";
    return text;
}

// Reached through stop_ when a signal comes during a plugin call; it never returns.
void SiteRun::LeaveInCall(int signal, const std::string& call) {
    std::unique_lock<std::mutex> lock(mutex_);
    // leaving_ halts every worker at its next wait, so no round begins and no returning call goes
    // past its callback.
    leaving_ = true;
    stopping_ = true;
    wake_.notify_all();
    // A round that returned is reported whole before the summaries.
    wake_.wait_for(lock, kReportWait, [&] {
        return std::none_of(
            cabinets_.begin(), cabinets_.end(),
            [](const std::unique_ptr<Cabinet>& c) { return c->phase == Phase::AfterCall; });
    });
    outputs_.plugin.Collect(std::chrono::milliseconds(500));
    EndWriting(kStopWriteWait);
    const std::string by = "stopped by " + SignalName(signal);
    const bool polling = polling_;
    // The cabinet whose start was left, before polling.
    const std::size_t starting = polling || started_ == 0 ? cabinets_.size() : started_ - 1;
    // Each round still in the plugin counts as started and unfinished.
    std::vector<unsigned long> left(started_);
    // LeaveRound gives the round left inside the plugin, 0 when the cabinet had none.
    for (std::size_t i = 0; i < started_; ++i) left[i] = cabinets_[i]->run->LeaveRound();
    const auto text = [&](std::size_t cabinet) {
        if (left[cabinet] != 0)
            return by + " during RefreshStatus: round " + std::to_string(left[cabinet]) +
                   " left unfinished (" + kLeftUnfinished + ")";
        // The cabinet whose start was interrupted names the call it was left in.
        if (cabinet == starting) return by + " during " + call + ": " + call + " left unfinished";
        return by + (polling ? " between rounds" : " during the start, before polling");
    };
    const std::string stop =
        polling ? by + " during " + call
                : by + " during the start, " + call + " of " +
                      (starting < cabinets_.size() ? cabinets_[starting]->config.name
                                                   : std::string("a cabinet")) +
                      " left unfinished, " + StartedText();
    const int status = FinishAll(text, stop);
    // A thread is inside the plugin and cannot be joined or unwound: end
    // the process here, as a host of one cabinet does.
    LeaveProcess(status);
}

}  // namespace vardex::host
