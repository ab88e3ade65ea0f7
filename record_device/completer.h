#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <list>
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
// the owner's HandedOverFailed, since its bringer has returned. A call
// completes the records waiting ahead of its own, its own, then more
// waiting ones up to MaxOthers besides its own in all; what is left waits
// for the next call that brings a record or asks for the waiting ones
// (CompleteWaiting).
//
// The owner, which holds the completer, completes a record with
// Complete(Record&) and hears of a handed-over record's failure with
// HandedOverFailed(const Record&, std::exception_ptr). There is one
// completer in every device, so it keeps only a reference to its owner, and
// its bounds are constants of its type.
template <typename Record, typename Owner, std::size_t MaxWaiting, std::size_t MaxOthers>
class Completer {
public:
    enum class Outcome { Completed, HandedOver, Refused };

    explicit Completer(Owner& owner) : owner_(owner) {}

    // make() gives the record; it runs under the completer's lock, so that
    // whatever it does happens in the order of the completions. With
    // refuseWhenFull, nothing is made while MaxWaiting records wait for a
    // completion running elsewhere.
    template <typename Make>
    Outcome Bring(Make&& make, bool refuseWhenFull) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_) {
            if (refuseWhenFull && waiting_.size() >= MaxWaiting) return Outcome::Refused;
            waiting_.push_back(make());
            return Outcome::HandedOver;
        }
        Record own = make();
        const Running running(*this, lock);
        const std::size_t ahead = CompleteWaiting(lock, waiting_.size());
        lock.unlock();
        owner_.Complete(own);
        lock.lock();
        if (ahead < MaxOthers) CompleteWaiting(lock, MaxOthers - ahead);
        return Outcome::Completed;
    }

    // Completes up to MaxOthers waiting records, unless a completion runs;
    // returns whether as many records as may still wait then (Full).
    bool CompleteWaiting() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!running_ && !waiting_.empty()) {
            const Running running(*this, lock);
            CompleteWaiting(lock, MaxOthers);
        }
        return waiting_.size() >= MaxWaiting;
    }

    bool Full() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return waiting_.size() >= MaxWaiting;
    }

    // Whether this thread is completing a record now. Without the lock: only
    // the completing thread stores its own id and takes it back, so no other
    // thread ever reads its own id there.
    bool RunningHere() const {
        return runner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    // Marks this thread as the one completing, for its scope, however left.
    class Running {
    public:
        Running(Completer& completer, std::unique_lock<std::mutex>& lock)
            : completer_(completer), lock_(lock) {
            completer_.running_ = true;
            completer_.runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ~Running() {
            if (!lock_.owns_lock()) lock_.lock();
            completer_.running_ = false;
            completer_.runner_.store(std::thread::id(), std::memory_order_relaxed);
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        Completer& completer_;
        std::unique_lock<std::mutex>& lock_;
    };

    // Completes up to n waiting records in order, each without the lock;
    // returns how many. Their bringers have returned: failures go to the
    // owner's HandedOverFailed, and a report that fails itself has nowhere
    // left to go.
    std::size_t CompleteWaiting(std::unique_lock<std::mutex>& lock, std::size_t n) {
        std::size_t done = 0;
        for (; done < n && !waiting_.empty(); ++done) {
            Record next = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            try {
                owner_.Complete(next);
            } catch (...) {
                try {
                    owner_.HandedOverFailed(next, std::current_exception());
                } catch (...) {
                }
            }
            lock.lock();
        }
        return done;
    }

    Owner& owner_;

    mutable std::mutex mutex_;
    // A list, not a deque: an empty deque already holds a block for a
    // record, and records only wait while calls overlap.
    std::list<Record> waiting_;
    bool running_ = false;
    // Written under the lock; RunningHere reads it without.
    std::atomic<std::thread::id> runner_{};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free,
                  "the runner is read without a lock, and without libatomic");
};

}  // namespace vardex
