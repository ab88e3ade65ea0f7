#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vardex::host {

// SIGINT and SIGTERM end a run. Both are blocked in every thread of the
// host and taken by a thread of this object's own, so that a signal never
// interrupts the plugin's system calls. A stop is seen at once between
// plugin calls (Pause() returns early, Requested() turns true). A plugin
// call cannot be interrupted, and a slow peer can hold a round for minutes:
// when the call has not returned shortly after the signal, the call is
// left and onStopInCall runs on the signal thread, which ends the process
// from there (it must not return).
class StopSignals {
public:
    // Blocks SIGINT and SIGTERM in the calling thread, and so in every
    // thread it starts later. Call before any other thread is started.
    static void Block();

    // onStopInCall(signal, call): the signal's number and the name of the
    // call that is left.
    explicit StopSignals(std::function<void(int signal, const std::string& call)> onStopInCall);
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() const;
    // The signal that asked for the stop; 0 before one came.
    int Signal() const;

    // Waits seconds, or until a stop is requested.
    void Pause(double seconds);

    // Runs one plugin call, named for the stop line.
    template <typename Call>
    void InCall(const std::string& name, Call call) {
        EnterCall(name);
        try {
            call();
        } catch (...) {
            LeaveCall();
            throw;
        }
        LeaveCall();
    }

    // How long a call may still run after a stop before it is left.
    static constexpr std::chrono::milliseconds kCallGrace{300};

private:
    void EnterCall(const std::string& name);
    void LeaveCall();
    void Watch();

    std::function<void(int, const std::string&)> onStopInCall_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int signal_ = 0;
    bool inCall_ = false;
    bool leaving_ = false;
    bool quit_ = false;
    std::string call_;
    std::thread watcher_;
};

}  // namespace vardex::host
