#pragma once

#include <future>
#include <mutex>
#include <utility>

namespace vardex {

// Whether another thread could lock mutex now: for tests that check that no
// lock is held across a call. Asked from a thread of its own, since
// try_lock on a mutex the caller may hold is not allowed.
inline bool FreeForAnotherThread(std::mutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock()) return false;
                          mutex.unlock();
                          return true;
                      })
        .get();
}

// A value reachable only while its mutex is held: Lock() is the one way in,
// and what it gives holds the lock for as long as it lives. Keep it for
// copies and assignments; never call out (the host above all) through it.
template <typename T>
class Guarded {
    template <typename U>
    class Access {
    public:
        U* operator->() const { return &value_; }
        U& operator*() const { return value_; }

        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        friend class Guarded;
        Access(std::mutex& mutex, U& value) : lock_(mutex), value_(value) {}

        const std::lock_guard<std::mutex> lock_;
        U& value_;
    };

public:
    using Locked = Access<T>;
    using ConstLocked = Access<const T>;

    template <typename... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked Lock() { return Locked(mutex_, value_); }
    ConstLocked Lock() const { return ConstLocked(mutex_, value_); }

    // Whether another thread could lock it now (FreeForAnotherThread).
    bool Free() const { return FreeForAnotherThread(mutex_); }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace vardex
