#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vardex::host {

// SIGINT and SIGTERM end a run; SIGHUP asks for the output files to be
// opened anew (after logrotate moved them). All three are blocked in every
// thread of the host from its first moment and taken by a thread of this
// object's own, so that a signal never interrupts the plugin's system calls
// and is honoured in every phase, the checks and file openings before the
// device runs included. A stop is seen at once between
// plugin calls (Pause() returns early, Requested() turns true). A plugin
// call cannot be interrupted, and a slow peer can hold a round for minutes:
// when the call has not returned shortly after the signal, the call is
// left and onStopInCall runs on the signal thread, which ends the process
// from there (it must not return).
class StopSignals;

// "SIGINT", "SIGTERM".
std::string SignalName(int signal);

class StopSignals {
public:
    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in
    // every thread it starts later. Call before any other thread is started.
    static void Block();

    using StopInCall = std::function<void(int signal, const std::string& call)>;

    // onStopInCall(signal, call): the signal's number and the name of the
    // call that is left.
    explicit StopSignals(StopInCall onStopInCall);
    ~StopSignals();

    // Who ends the process when a call is left; from any thread.
    void SetOnStopInCall(StopInCall onStopInCall);
    // What SIGHUP does; nothing while none is set.
    void SetOnHangup(std::function<void()> onHangup);
    // Runs on the signal thread when a stop is first asked for, before the
    // calls in progress are given their grace: a site's pool wakes its
    // threads with it. Nothing while none is set.
    void SetOnStop(std::function<void()> onStop);

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() const;
    // The signal that asked for the stop; 0 before one came.
    int Signal() const;

    // Waits seconds, or until a stop is requested.
    void Pause(double seconds);

    // Runs one plugin call, or one step of the start that may take long or
    // wait (a check, opening a file), named for the stop line; returns what
    // the call returns. Several threads may each be in a call: a stop waits
    // for all of them, and names the last one entered when it leaves them.
    template <typename Call>
    auto InCall(const std::string& name, Call call) -> decltype(call()) {
        EnterCall(name);
        const Leave leave{*this};
        return call();
    }

    // How long a call may still run after a stop before it is left.
    static constexpr std::chrono::milliseconds kCallGrace{300};

private:
    struct Leave {
        StopSignals& signals;
        ~Leave() { signals.LeaveCall(); }
    };
    void EnterCall(const std::string& name);
    void LeaveCall();
    void Watch();

    StopInCall onStopInCall_;
    std::mutex hangupMutex_;  // held while onHangup_ runs: it is not unset midway
    std::function<void()> onHangup_;
    std::function<void()> onStop_;  // set before the pool starts; read by the signal thread
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int signal_ = 0;
    unsigned inCalls_ = 0;
    bool leaving_ = false;
    bool quit_ = false;
    std::string call_;
    std::thread watcher_;
};

}  // namespace vardex::host
