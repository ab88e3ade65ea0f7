/*
 * Turns a site's interval into due times for its cabinets and judges how late a round started,
 * converting double seconds into SiteClock ticks.
 */
#include "tools/host/run/site_schedule.h"

namespace vardex::host {
namespace {

SiteClock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<SiteClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

SiteClock::time_point FirstDue(SiteClock::time_point start, std::size_t index, std::size_t count,
                               double interval) {
    if (count == 0) return start;
    // The index's share of one interval: index 3 of 4 with 10 s is due 7.5 s after start.
    return start + Seconds(interval * static_cast<double>(index) / static_cast<double>(count));
}

SiteClock::time_point NextDue(SiteClock::time_point due, SiteClock::time_point now,
                              double interval) {
    // A zero or negative interval makes every round due at once.
    if (interval <= 0) return now;
    const SiteClock::duration step = Seconds(interval);
    SiteClock::time_point next = due + step;
    // Skipped slots are jumped with integer division. Due 0 s, step 10 s, now 35 s: next is 10 s;
    // 20 ≤ 35, so next += 2 × 10, giving 30 s, the latest slot that has begun.
    if (next + step <= now) next += ((now - next) / step) * step;
    return next;
}

bool OnTime(double lateSeconds, double interval) {
    // With a 10 s interval, a round up to 1 s late is on time.
    return interval <= 0 || lateSeconds <= kOnTimeShare * interval;
}

}  // namespace vardex::host
