#pragma once

#include <array>

#include <boost/date_time/posix_time/ptime.hpp>

#include "hmq_api.h"

// The host's 7-byte time stamp, stored at the end of every published record:
//   bytes 0-1  year, little-endian
//   byte  2    month (1-12)
//   byte  3    day of month (1-31)
//   byte  4    hour (0-23)
//   byte  5    minute (0-59)
//   byte  6    second (0-59)
// A time that is not a date (not_a_date_time, infinities) gives 7 zero bytes.
using ttime = std::array<unsigned char, 7>;

HMQ_API ttime get_ttime(boost::posix_time::ptime time);
