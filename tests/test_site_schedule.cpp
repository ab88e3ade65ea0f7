// A site's schedule as a table: when each cabinet is first due, when its
// next round is due after a round that started on time, late or very late,
// and which starts count as on time.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tools/host/run/site_schedule.h"

namespace vardex::host {
namespace {

using namespace std::chrono_literals;

// A moment as seconds after an arbitrary start.
SiteClock::time_point At(double seconds) {
    // Every moment sits 1000 hours past the clock's epoch, so At(0) is itself a moment well after
    // the epoch and not the epoch.
    return SiteClock::time_point(
        std::chrono::duration_cast<SiteClock::duration>(std::chrono::duration<double>(seconds)) +
        1000h);
}

double Seconds(SiteClock::time_point time) {
    // Measuring from At(0) cancels the offset, so Seconds(At(2.5)) gives back 2.5.
    return std::chrono::duration<double>(time - At(0)).count();
}

TEST(site_schedule, the_next_round_keeps_the_rate_and_makes_up_no_slot_gone_by) {
    struct Case {
        const char* what;
        double due, now, interval;
        double next;
    };
    // Slots fall at due plus whole intervals, and the answer is the latest one that began at or
    // before now. For due 0, now 47 and interval 10, the slots are 10, 20, 30 and 40, so the
    // answer is 40. At now 15 the slot at 10 is returned even though it is late. With interval 0
    // the answer is now itself.
    const std::vector<Case> cases = {
        {"a quick round: the next slot", 0, 0.05, 10, 10},
        {"a round that ended late in its slot", 0, 9.9, 10, 10},
        {"ended just as the next slot began", 0, 10, 10, 10},
        {"ended inside the next slot: that slot, late", 0, 15, 10, 10},
        {"ended as the slot after began: that one", 0, 20, 10, 20},
        {"a slow round over many slots: the latest that began", 0, 47, 10, 40},
        {"a rate kept from a late due", 3, 3.2, 10, 13},
        {"no interval: as the round ends", 5, 7.5, 0, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round trip goes through the clock's duration, so the comparison allows a
        // microsecond.
        EXPECT_NEAR(Seconds(NextDue(At(c.due), At(c.now), c.interval)), c.next, 1e-6);
    }
}

TEST(site_schedule, a_start_within_a_tenth_of_the_interval_is_on_time) {
    struct Case {
        double late, interval;
        bool onTime;
    };
    // The limit is a tenth of the interval, inclusive. At interval 10, 1.0 s late is on time and
    // 1.01 s is not. At interval 1, 0.2 s is past the 0.1 s limit. At interval 0, any lateness
    // counts as on time.
    for (const Case& c : std::vector<Case>{{0, 10, true},
                                           {0.5, 10, true},
                                           {1.0, 10, true},
                                           {1.01, 10, false},
                                           {30, 10, false},
                                           {0.2, 1, false},
                                           {100, 0, true}}) {
        EXPECT_EQ(OnTime(c.late, c.interval), c.onTime)
            << c.late << " s late at an interval of " << c.interval << " s";
    }
}

TEST(site_schedule, the_first_rounds_are_spread_over_the_first_interval) {
    struct Case {
        std::size_t index, count;
        double interval;
        double first;
    };
    // Cabinet index of count is first due at start plus interval times index over count. For
    // example, 1 of 4 at 10 s gives 2.5 and 999 of 1000 gives 9.99. With interval 0, every cabinet
    // starts at once.
    for (const Case& c : std::vector<Case>{{0, 4, 10, 0},
                                           {1, 4, 10, 2.5},
                                           {3, 4, 10, 7.5},
                                           {999, 1000, 10, 9.99},
                                           {2, 4, 0, 0}}) {
        EXPECT_NEAR(Seconds(FirstDue(At(0), c.index, c.count, c.interval)), c.first, 1e-6)
            << c.index << " of " << c.count;
    }
}

}  // namespace
}  // namespace vardex::host
