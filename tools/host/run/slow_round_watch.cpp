/*
 * Gives each SlowRoundWatch one watcher thread that writes a console line at every kEvery since a
 * round's start until Stop, a new Start or destruction ends that round. Start and Stop only set
 * the shared fields under mutex_ and notify changed_. The destructor sets quit_ and joins the
 * thread, so the watcher ends before the object does.
 */
#include "tools/host/run/slow_round_watch.h"

#include <string>

namespace vardex::host {

SlowRoundWatch::SlowRoundWatch(OutputStream& console)
    : console_(console), watcher_([this] { Watch(); }) {}

SlowRoundWatch::~SlowRoundWatch() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

void SlowRoundWatch::Start(unsigned long round, const std::string& lead) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        // starts_ tells two rounds apart even when they share a round number, so a watcher still
        // timing the previous round notices the change.
        ++starts_;
        round_ = round;
        lead_ = lead;
        started_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void SlowRoundWatch::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
}

void SlowRoundWatch::Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!running_) {
            changed_.wait(lock);
            continue;
        }
        const unsigned long round = round_;
        const unsigned long start = starts_;
        const auto started = started_;
        // waited grows by kEvery each pass, measured from the round's start: the lines come at
        // kEvery, 2 × kEvery and so on.
        for (auto waited = kEvery; !quit_ && running_ && starts_ == start; waited += kEvery) {
            // A true predicate means the round ended, was replaced, or the watch is quitting, so
            // no line is written. Only a timeout with the round still running writes one.
            if (changed_.wait_until(lock, started + waited,
                                    [&] { return quit_ || !running_ || starts_ != start; }))
                break;
            console_.WriteLine(lead_ + "round " + std::to_string(round) + " still running after " +
                               std::to_string(waited.count()) +
                               " s: the peer answers slowly (a round takes well under a second)");
        }
    }
}

}  // namespace vardex::host
