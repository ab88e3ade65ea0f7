#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace vardex::host {

// The bounds of --from and --to, as the history writes its times and cut
// where the moment given stops: "2026-12-13T08:20" covers that whole
// minute, "2026-12-13" that whole day. Empty: no bound.
struct StoredTimeRange {
    std::string from;
    std::string to;
};

// The times an engineer types, read against now (local time, as the
// history stores it):
//   2026-12-13, "2026-12-13 08:20", 2026-12-13T08:20:01  as written
//   -1h, 30m, -2d, 90s, "1 hour ago"                     that long before now
//   now, today, yesterday
//   15:00, 9:30, 15:00:30                                a clock time
// A clock time in --from is the latest one not after now: at 09:00,
// --from 15:00 is yesterday's. In --to it is the first one at or after
// --from, so --from 23:00 --to 01:00 spans midnight; without --from, the
// latest not after now. Empty text: no bound. Throws cli::UsageError
// naming the option and listing the forms for a text it cannot read.
StoredTimeRange ParseStoredTimeRange(const std::string& from, const std::string& to,
                                     const boost::posix_time::ptime& now);

}  // namespace vardex::host
