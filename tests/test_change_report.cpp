// What a round changed, as the host says it: every change an event, and a
// line for each point the site host never hears of, a handful named a round.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/captured_output.h"
#include "tests/support/text_lines.h"
#include "tools/host/cabinet/change_report.h"

namespace vardex::host {
namespace {

using vardex::testing::CapturedOutput;
using vardex::testing::SplitLines;

// Builds the change for point n on unit 1, at register 1700 + n with value 1 when raised; an empty
// signalId makes it a not-configured point, so Change(2, false) is "point 2" at register 1702 in
// state NotConfigured.
AlarmChange Change(unsigned n, bool raised, const std::string& signalId = "") {
    AlarmChange change;
    change.point.unit = 1;
    change.point.name = "point " + std::to_string(n);
    change.point.reg = static_cast<std::uint16_t>(1700 + n);
    change.point.signalId = signalId;
    const bool configured = !signalId.empty();
    change.point.state =
        configured ? (raised ? PointState::Raised : PointState::Clear)
                   : (raised ? PointState::RaisedNotConfigured : PointState::NotConfigured);
    change.point.value = raised ? 1 : 0;
    change.raised = raised;
    return change;
}

// Each case gives counts of raised, cleared and configured changes, and the console lines expected
// for them in that order.
TEST(change_report, NamesAHandfulOfNotConfiguredPointsAndCountsTheRest) {
    struct Case {
        unsigned raised, cleared, configured;
        std::vector<std::string> lines;
    };
    const std::string raised = "row-a: alarm raised (not configured, the site host is not told): ";
    const std::string cleared =
        "row-a: alarm cleared (not configured, the site host is not told): ";
    // In the last case, points 0 to 7 are raised, 8 to 14 cleared and 15 and 16 configured; the
    // first five of each kind are named, and the rest are counted as 3 raised and 2 cleared.
    const std::vector<Case> cases = {
        {0, 0, 3, {}},
        {2,
         1,
         1,
         {raised + "point 0 [register 1700]", raised + "point 1 [register 1701]",
          cleared + "point 2 [register 1702]"}},
        // Exactly the handful: nothing is left to count.
        {5,
         0,
         0,
         {raised + "point 0 [register 1700]", raised + "point 1 [register 1701]",
          raised + "point 2 [register 1702]", raised + "point 3 [register 1703]",
          raised + "point 4 [register 1704]"}},
        {8,
         7,
         2,
         {raised + "point 0 [register 1700]", raised + "point 1 [register 1701]",
          raised + "point 2 [register 1702]", raised + "point 3 [register 1703]",
          raised + "point 4 [register 1704]", cleared + "point 8 [register 1708]",
          cleared + "point 9 [register 1709]", cleared + "point 10 [register 1710]",
          cleared + "point 11 [register 1711]", cleared + "point 12 [register 1712]",
          raised + "and 3 more; --show alarms lists them",
          cleared + "and 2 more; --show alarms lists them"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.raised) + " raised, " + std::to_string(c.cleared) +
                     " cleared");
        RoundChanges changes;
        // n runs on across all three loops, so every point has its own name and register, and
        // cleared points are numbered after the raised ones.
        unsigned n = 0;
        for (unsigned i = 0; i < c.raised; ++i) changes.alarms.push_back(Change(n++, true));
        for (unsigned i = 0; i < c.cleared; ++i) changes.alarms.push_back(Change(n++, false));
        // Configured points have their lines from the alarm service, not here.
        for (unsigned i = 0; i < c.configured; ++i)
            changes.alarms.push_back(Change(n++, true, "0101" + std::to_string(i)));

        CapturedOutput console;
        CapturedOutput eventText;
        {
            // The inner scope ends the report and the log before either captured output is taken.
            EventLog events(eventText.Stream(), false);
            ChangeReport report(events, console.Stream(), "row-a: ");
            report.WriteAlarms(7, changes);
            // No link change is set here, and the expected lines hold only alarm lines, so
            // WriteLink adds nothing to the console.
            report.WriteLink(changes);
        }
        EXPECT_EQ(SplitLines(console.Take()), c.lines);
        // Every change is an event, named or counted.
        const std::vector<std::string> events = SplitLines(eventText.Take());
        // The number of events equals the number of changes, counting configured and counted
        // points too; the last case expects 17.
        ASSERT_EQ(events.size(), changes.alarms.size());
        for (const std::string& event : events)
            EXPECT_NE(event.find("\"event\":\"alarm\""), std::string::npos) << event;
    }
}

TEST(change_report, TheLinkLineComesApartFromTheAlarms) {
    RoundChanges changes;
    changes.alarms.push_back(Change(0, true));
    // The "cabinet lost: Connection refused" line expected below comes from this link change.
    changes.link = LinkChange{true, "Connection refused", WallClock::now(), 0};
    CapturedOutput console;
    CapturedOutput eventText;
    {
        EventLog events(eventText.Stream(), false);
        ChangeReport report(events, console.Stream(), "row-a: ");
        report.WriteAlarms(3, changes);
        // This line, written between the two calls, shows that the link's console line comes out
        // at WriteLink and not together with the alarm lines.
        console.Stream().WriteLine("row-a: round 3 failed");
        report.WriteLink(changes);
    }
    EXPECT_EQ(SplitLines(console.Take()),
              (std::vector<std::string>{
                  "row-a: alarm raised (not configured, the site host is not told): point 0 "
                  "[register 1700]",
                  "row-a: round 3 failed", "row-a: cabinet lost: Connection refused"}));
    const std::vector<std::string> events = SplitLines(eventText.Take());
    // One event for the alarm and one for the link.
    ASSERT_EQ(events.size(), 2u);
    // The link's event comes before the alarm's event, although its console line comes after the
    // alarm's line.
    EXPECT_NE(events[0].find("\"event\":\"link\""), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"event\":\"alarm\""), std::string::npos) << events[1];
}

}  // namespace
}  // namespace vardex::host
