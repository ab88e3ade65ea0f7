#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vardex {

// Completes records one after another, in the order they were brought, on
// the thread of a call that brings one while no completion runs. Nobody
// waits for anybody: a record brought while a completion runs (on another
// thread, or on this one further up the stack) is handed over and its
// bringer returns at once.
//
// Whoever completes a record answers for it: a call that completes its own
// record gets its failure thrown; a handed-over record's failure goes to
// `failed`, since its bringer has returned. A call completes the records
// ahead of its own, its own, then further waiting ones, but never more
// than `maxOthers` records besides its own; what is left waits for the next
// call that brings a record or asks for the waiting ones (CompleteWaiting).
template <typename Record>
class Completer {
public:
    enum class Outcome { Completed, HandedOver, Refused };

    using Complete = std::function<void(Record&)>;
    using Failed = std::function<void(const Record&, std::exception_ptr)>;

    Completer(std::size_t maxWaiting, std::size_t maxOthers, Complete complete, Failed failed)
        : maxWaiting_(maxWaiting),
          maxOthers_(maxOthers),
          complete_(std::move(complete)),
          failed_(std::move(failed)) {}

    // make() gives the record; it runs under the completer's lock, so that
    // whatever it does happens in the order of the completions. With
    // refuseWhenFull, nothing is made while maxWaiting records wait for a
    // completion running elsewhere; with none running, this call completes
    // them itself.
    template <typename Make>
    Outcome Bring(Make&& make, bool refuseWhenFull) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (refuseWhenFull && running_ && waiting_.size() >= maxWaiting_) return Outcome::Refused;
        const std::uint64_t ticket = ++brought_;
        waiting_.push_back(Waiting{ticket, make()});
        if (running_) return Outcome::HandedOver;
        Run(lock, ticket);
        return Outcome::Completed;
    }

    // Completes up to maxOthers waiting records, unless a completion runs.
    // Their failures go to `failed`.
    void CompleteWaiting() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_) Run(lock, 0);
    }

    bool Full() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return waiting_.size() >= maxWaiting_;
    }

    // Whether this thread is completing a record now.
    bool RunningHere() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return running_ && runner_ == std::this_thread::get_id();
    }

private:
    struct Waiting {
        std::uint64_t ticket;
        Record record;
    };

    // Completes in order until the record of `own` (0: none) is done and
    // maxOthers others have been, or none waits. Lock held on entry and
    // on return, released around each completion.
    void Run(std::unique_lock<std::mutex>& lock, std::uint64_t own) {
        running_ = true;
        runner_ = std::this_thread::get_id();
        std::size_t others = 0;
        bool ownDone = own == 0;
        std::exception_ptr ownFailure;
        while (!waiting_.empty() && !ownFailure && (!ownDone || others < maxOthers_)) {
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            const bool mine = next.ticket == own;
            lock.unlock();
            try {
                complete_(next.record);
            } catch (...) {
                if (mine) {
                    ownFailure = std::current_exception();
                } else {
                    Report(next.record, std::current_exception());
                }
            }
            lock.lock();
            if (mine) {
                ownDone = true;
            } else {
                ++others;
            }
        }
        running_ = false;
        runner_ = std::thread::id();
        if (ownFailure) {
            lock.unlock();
            std::rethrow_exception(ownFailure);
        }
    }

    // A report that fails itself has nowhere left to go.
    void Report(const Record& record, std::exception_ptr failure) noexcept {
        try {
            failed_(record, std::move(failure));
        } catch (...) {
        }
    }

    const std::size_t maxWaiting_;
    const std::size_t maxOthers_;
    const Complete complete_;
    const Failed failed_;

    mutable std::mutex mutex_;
    std::deque<Waiting> waiting_;
    std::uint64_t brought_ = 0;
    bool running_ = false;
    std::thread::id runner_;
};

}  // namespace vardex
