#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace vardex {

// A record this many whole seconds old is stale: value queries answer
// "数据已超时", and a set busy flag stops holding polling off.
constexpr long long kRecordStaleSeconds = 61;

// Whole seconds from then to now, truncated; negative when the clock was
// set back after then.
inline long long AgeSeconds(const boost::posix_time::ptime& now,
                            const boost::posix_time::ptime& then) {
    return (now - then).total_seconds();
}

}  // namespace vardex
