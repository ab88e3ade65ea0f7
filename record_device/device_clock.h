#pragma once

#include <chrono>
#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vardex {

// Where a device reads the time: the end of a round, the age of the last
// record, the busy hold and the periodic change reports all ask this one
// object, so that a test can set the time instead of waiting for it.
class DeviceClock {
public:
    virtual ~DeviceClock();

    // Local wall time in whole seconds: what lastUpdate_ and the record's
    // stamp are set to.
    virtual boost::posix_time::ptime LocalTime() const;

    // Seconds since 1970 (time()): the change reports' clock.
    virtual std::int64_t CalendarSeconds() const;

    // A clock that only moves forward, whatever is done to the wall clock:
    // what ages are counted on.
    virtual std::chrono::steady_clock::time_point SteadyTime() const;
};

}  // namespace vardex
