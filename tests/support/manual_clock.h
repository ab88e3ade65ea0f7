#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "record_device/device_clock.h"

namespace vardex::testing {

// A device clock that stands still until the test moves it, so that ages
// and stamps are tested at their exact boundaries. Local time and calendar
// time move together (the local zone is taken as UTC); the steady clock
// moves with them as time passes, but not when the wall clock is stepped.
// Safe to move while device threads read it.
class ManualClock : public vardex::DeviceClock {
public:
    // 2026-12-13 03:00:00 unless told otherwise.
    explicit ManualClock(boost::posix_time::ptime start = DefaultStart()) { Set(start); }

    boost::posix_time::ptime LocalTime() const override {
        return Epoch() + boost::posix_time::seconds(static_cast<long>(seconds_.load()));
    }
    std::int64_t CalendarSeconds() const override { return seconds_.load(); }
    std::chrono::steady_clock::time_point SteadyTime() const override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(steadySeconds_.load()));
    }

    // Sets the wall clock, as a clock step does; the steady clock stays.
    void Set(boost::posix_time::ptime time) { seconds_ = (time - Epoch()).total_seconds(); }
    // Steps the wall clock (NTP, a hand set) by seconds, either way.
    void Step(std::int64_t seconds) { seconds_ += seconds; }
    // Lets time pass: both clocks move.
    void Advance(std::int64_t seconds) {
        seconds_ += seconds;
        steadySeconds_ += seconds;
    }

    static boost::posix_time::ptime DefaultStart() {
        return boost::posix_time::ptime(boost::gregorian::date(2026, 12, 13),
                                        boost::posix_time::hours(3));
    }

private:
    static boost::posix_time::ptime Epoch() {
        return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
    }

    std::atomic<std::int64_t> seconds_{0};
    std::atomic<std::int64_t> steadySeconds_{1000000};
};

}  // namespace vardex::testing
