/*
 * Packs a boost posix time into the host's 7-byte stamp, year first, low byte leading.
 */
#include "ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime get_ttime(boost::posix_time::ptime time) {
    ttime stamp{};
    // Special times return the zero-filled stamp.
    if (time.is_special()) return stamp;
    const auto date = time.date();
    const auto clock = time.time_of_day();
    const unsigned year = static_cast<unsigned>(date.year());
    // Boost Gregorian years fit in 16 bits, so the low byte and the shifted high byte hold the
    // whole year.
    stamp[0] = static_cast<unsigned char>(year & 0xffu);
    stamp[1] = static_cast<unsigned char>(year >> 8);
    stamp[2] = static_cast<unsigned char>(date.month().as_number());
    stamp[3] = static_cast<unsigned char>(date.day().as_number());
    stamp[4] = static_cast<unsigned char>(clock.hours());
    stamp[5] = static_cast<unsigned char>(clock.minutes());
    stamp[6] = static_cast<unsigned char>(clock.seconds());
    return stamp;
}
