#pragma once

#include <chrono>
#include <cstddef>

namespace vardex::host {

// A site's schedule: every cabinet polled at the interval on a fixed rate,
// the first rounds spread over the first interval.
using SiteClock = std::chrono::steady_clock;

// A round starting this share of the interval after it was due is late.
inline constexpr double kOnTimeShare = 0.1;

// When cabinet index of count is first due, the pool starting at start.
SiteClock::time_point FirstDue(SiteClock::time_point start, std::size_t index, std::size_t count,
                               double interval);

// When a cabinet's next round is due after one due at due, now over. Fixed
// rate, but a slot already gone by is not made up: the round after a slow
// one is due at the latest slot that has begun. With no interval, now.
SiteClock::time_point NextDue(SiteClock::time_point due, SiteClock::time_point now,
                              double interval);

// A round that started lateSeconds after it was due is on time: within a
// tenth of the interval (every round, with no interval).
bool OnTime(double lateSeconds, double interval);

}  // namespace vardex::host
