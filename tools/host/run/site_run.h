#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "tools/host/cabinet/cabinet_state.h"
#include "tools/host/config/site_config.h"
#include "tools/host/history/history_writer.h"
#include "tools/host/run/device_run.h"
#include "tools/host/run/round_failure_lines.h"
#include "tools/host/run/site_schedule.h"

namespace vardex::host {

// A site: one plugin load, one provider, one device per cabinet from the
// provider's create, as the site host runs them. Init and InitSetting go
// one cabinet after another on the calling thread; then a pool of threads
// polls every cabinet at the interval on a fixed-rate schedule, the first
// rounds spread over the first interval. A cabinet is never polled by two
// threads at once; one that fails or answers slowly holds up one thread,
// no more. A round that starts within a tenth of the interval after it
// was due is on time. SIGINT and SIGTERM stop them all: a round in
// progress is waited for briefly (StopSignals), then left.
class SiteRun {
public:
    // outputs: the site's; each cabinet gets its own state and a copy
    // naming it. Takes over stop's calls left on a signal.
    SiteRun(const RunSettings& options, const RunOutputs& outputs, HistoryStore& history,
            std::string pluginPath, std::vector<SiteCabinet> cabinets, StopSignals& stop);
    ~SiteRun();

    SiteRun(const SiteRun&) = delete;
    SiteRun& operator=(const SiteRun&) = delete;

    // The exit status: 0 when every round of every cabinet completed and
    // stored its record (with --rounds N: all N; without, at least one),
    // 1 otherwise: a stop during the start or in a round included.
    // site names the site file in the start-up line.
    int Run(const PluginLibrary& plugin, const std::string& site);

    // The cabinets in the site file's order, each with the state its rounds
    // have shown: what a status page of the site reads, from any thread.
    std::size_t Size() const { return cabinets_.size(); }
    const std::string& Name(std::size_t cabinet) const;
    const CabinetState& State(std::size_t cabinet) const;

private:
    struct Cabinet;
    static constexpr std::size_t kDefaultThreads = 4;
    using Clock = SiteClock;
    enum class Phase { Idle, InCall, AfterCall, Done };

    void Work();
    std::string StartupLine(const std::string& site) const;
    // The summary of every cabinet started, with the stop its summary
    // names (by its index), and of the site, with the site's stop; the
    // exit status.
    int FinishAll(const std::function<std::string(std::size_t cabinet)>& stopText,
                  const std::string& stop);
    // "33 of 2000 cabinets started".
    std::string StartedText() const;
    [[noreturn]] void LeaveInCall(int signal, const std::string& call);
    // Every record queued written and told, or, after wait, told not stored.
    void EndWriting(Clock::duration wait);
    // "; history: 3000 records stored in 12 transactions, 0.41 s writing".
    std::string WritingText() const;

    const RunSettings& options_;
    RunOutputs outputs_;
    HistoryStore& history_;
    const std::string pluginPath_;
    StopSignals& stop_;
    std::unique_ptr<RoundFailureLines> failureLines_;
    unsigned threads_ = 1;
    std::vector<std::unique_ptr<Cabinet>> cabinets_;
    // --history FILE: the records' way into it; ends before the cabinets.
    std::unique_ptr<HistoryWriter> writer_;
    std::size_t started_ = 0;  // cabinets whose Start has begun
    bool polling_ = false;

    struct Due {
        Clock::time_point at;
        std::size_t cabinet;
        bool operator>(const Due& other) const { return at > other.at; }
    };
    std::mutex mutex_;  // guards what follows and each cabinet's phase
    std::condition_variable wake_;
    std::vector<Due> due_;  // a min-heap: each waiting cabinet once
    bool stopping_ = false;
    bool leaving_ = false;  // the signal thread ends the run: no thread goes on
};

}  // namespace vardex::host
