/*
 * Formats a clock reading as local ISO 8601 text with milliseconds and the zone's offset, using
 * Boost to convert UTC to local time.
 */
#include "tools/common/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace vardex {

std::string LocalTimestamp() { return LocalTimestamp(std::chrono::system_clock::now()); }

std::string LocalTimestamp(std::chrono::system_clock::time_point when) {
    using namespace boost::posix_time;
    // One moment, and the local time derived from it, so that the offset is
    // exactly the zone's.
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    // The microsecond count is split into whole seconds for from_time_t and the remainder, so
    // sub-second precision survives.
    const ptime utc = from_time_t(static_cast<std::time_t>(sinceEpoch / 1000000)) +
                      microseconds(sinceEpoch % 1000000);
    const ptime local = boost::date_time::c_local_adjustor<ptime>::utc_to_local(utc);
    // The offset is the difference between local and UTC time. Local 22:56 against UTC 14:56 gives
    // 480 minutes, written "+08:00".
    const long offsetMinutes = static_cast<long>((local - utc).total_seconds() / 60);
    const time_duration day = local.time_of_day();
    const boost::gregorian::date date = local.date();

    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<int>(date.month()),
                  static_cast<int>(date.day()), static_cast<int>(day.hours()),
                  static_cast<int>(day.minutes()), static_cast<int>(day.seconds()),
                  static_cast<int>(day.total_milliseconds() % 1000), offsetMinutes < 0 ? '-' : '+',
                  std::labs(offsetMinutes) / 60, std::labs(offsetMinutes) % 60);
    return text;
}

}  // namespace vardex
