/*
 * Turns SIGINT, SIGTERM and SIGHUP into events handled on one watcher thread that the constructor
 * starts. The signals stay blocked in every thread, so Block must run first, and the watcher
 * collects them with sigtimedwait. For a stop, the watcher records the first signal under mutex_
 * and wakes waiters in Pause and LeaveCall through changed_. It then runs onStop_ and gives the
 * plugin calls counted by EnterCall/LeaveCall kCallGrace to finish, after which it hands the
 * signal and the last call's name to onStopInCall. SIGHUP only runs onHangup_. The destructor sets
 * quit_ and joins the watcher, which sees the flag within one 200 ms wait.
 */
#include "tools/host/run/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace vardex::host {
namespace {

// Block and Watch both use this set: sigtimedwait can collect these signals because Block keeps
// them from being delivered any other way.
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

std::string SignalName(int signal) {
    // SIGHUP and every other number get the generic text.
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

void StopSignals::Block() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(StopInCall onStopInCall) : onStopInCall_(std::move(onStopInCall)) {
    // The thread starts in the body, once onStopInCall_ already holds its value, because Watch may
    // read it.
    watcher_ = std::thread([this] { Watch(); });
}

void StopSignals::SetOnStopInCall(StopInCall onStopInCall) {
    const std::lock_guard<std::mutex> lock(mutex_);
    onStopInCall_ = std::move(onStopInCall);
}

void StopSignals::SetOnHangup(std::function<void()> onHangup) {
    const std::lock_guard<std::mutex> lock(hangupMutex_);
    onHangup_ = std::move(onHangup);
}

void StopSignals::SetOnStop(std::function<void()> onStop) {
    const std::lock_guard<std::mutex> hangup(hangupMutex_);
    onStop_ = std::move(onStop);
}

StopSignals::~StopSignals() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    watcher_.join();
}

bool StopSignals::Requested() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return signal_ != 0;
}

int StopSignals::Signal() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return signal_;
}

void StopSignals::Pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // The command line refuses pauses the clock cannot hold; what is left
    // of the clock's range shrinks as the run goes on, so saturate.
    const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count();
    // If room were 100 s and seconds were 1e9, until becomes max() instead of now + seconds
    // overflowing the clock.
    const Clock::time_point until = seconds >= room
                                        ? Clock::time_point::max()
                                        : now + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(mutex_);
    // Slice ends and spurious wakeups come back here to check again. If a stop was recorded before
    // the call, Pause returns without waiting at all.
    while (signal_ == 0) {
        const Clock::time_point current = Clock::now();
        if (current >= until) return;
        // In slices, so that no deadline handed to the library is near the
        // end of the clock's range.
        const Clock::time_point slice =
            until - current > std::chrono::hours(1) ? current + std::chrono::hours(1) : until;
        changed_.wait_until(lock, slice);
    }
}

void StopSignals::EnterCall(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++inCalls_;
    call_ = name;
}

void StopSignals::LeaveCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    --inCalls_;
    // This wakes Watch's grace wait so it can recheck inCalls_ == 0. Once leaving_ is set, no
    // shown code resets it, so the caller stays parked here.
    changed_.notify_all();
    // The signal thread has given up on this call and is ending the process.
    while (leaving_) changed_.wait(lock);
}

void StopSignals::Watch() {
    const sigset_t set = StopSet();
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (quit_) return;
        }
        // Short waits, so that the thread sees quit_ soon; a signal ends
        // the wait at once.
        const timespec timeout{0, 200 * 1000 * 1000};
        // The call returns the signal number, or -1 on timeout or interruption. Both of those go
        // back to the top, where quit_ is checked.
        const int taken = sigtimedwait(&set, nullptr, &timeout);
        if (taken <= 0) continue;

        // SIGHUP never sets signal_, so it never counts as a stop. Holding hangupMutex_ keeps
        // SetOnHangup from replacing the function while it runs.
        if (taken == SIGHUP) {
            const std::lock_guard<std::mutex> hangup(hangupMutex_);
            if (onHangup_) onHangup_();
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Only the first stop signal is kept. A SIGTERM after a SIGINT still reports SIGINT,
            // but it runs onStop_ and the grace wait again.
            if (signal_ == 0) signal_ = taken;
            changed_.notify_all();
        }
        {
            const std::lock_guard<std::mutex> hangup(hangupMutex_);
            if (onStop_) onStop_();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for with a predicate returns false only if calls remain after kCallGrace, 300 ms.
        // leaving_ makes onStopInCall run at most once. The values are copied under the lock,
        // which is then released, so other threads can reach LeaveCall and park there.
        if (!changed_.wait_for(lock, kCallGrace, [&] { return inCalls_ == 0; }) && !leaving_) {
            leaving_ = true;
            const std::string call = call_;
            const int signal = signal_;
            const StopInCall onStopInCall = onStopInCall_;
            lock.unlock();
            onStopInCall(signal, call);
        }
    }
}

}  // namespace vardex::host
