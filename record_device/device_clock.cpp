/*
 * The default clock reads the real system clocks: local wall time to the second, calendar seconds
 * from time(), and the steady clock for ages.
 */
#include "record_device/device_clock.h"

#include <ctime>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace vardex {

DeviceClock::~DeviceClock() = default;

boost::posix_time::ptime DeviceClock::LocalTime() const {
    return boost::posix_time::second_clock::local_time();
}

std::int64_t DeviceClock::CalendarSeconds() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::chrono::steady_clock::time_point DeviceClock::SteadyTime() const {
    return std::chrono::steady_clock::now();
}

}  // namespace vardex
