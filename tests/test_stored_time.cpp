// --from and --to as an engineer types them, read against a fixed "now":
// the written forms, how long ago, the days by name, a clock time, and the
// refusal that lists the forms.
#include <gtest/gtest.h>

#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/cli/command_line.h"
#include "tools/host/history/stored_time.h"

namespace {

using boost::posix_time::time_from_string;
using vardex::host::ParseStoredTimeRange;
using vardex::host::StoredTimeRange;

// Each row reads --from and --to against its own now and gives back the stored text. A written
// time keeps the precision it was typed with, and a space becomes 'T'. A span before now comes out
// to the second, with or without its sign, so "30m" reads as "-30m". A day by name is the bare
// date. A clock time in --from is the latest not after now, so at 14:30:15 "15:00" is yesterday's.
// In --to it is the first at or after --from, so 23:00 yesterday to "01:00" gives 01:00 today.
TEST(stored_time, each_form_is_read_against_now) {
    // now is in the form time_from_string reads, with a space; an empty from, to or wanted text
    // means no bound on that side.
    const struct {
        const char* now;
        const char* from;
        const char* to;
        const char* wantFrom;
        const char* wantTo;
    } cases[] = {
        // Written out, cut where the text stops.
        {"2026-12-13 14:30:15", "2026-12-13", "2026-12-13", "2026-12-13", "2026-12-13"},
        {"2026-12-13 14:30:15", "2026-12-13 08:20", "2026-12-13T09", "2026-12-13T08:20",
         "2026-12-13T09"},
        {"2026-12-13 14:30:15", "", "2026-12-13T08:20:01", "", "2026-12-13T08:20:01"},
        // That long before now, to the second.
        {"2026-12-13 14:30:15", "-1h", "", "2026-12-13T13:30:15", ""},
        {"2026-12-13 14:30:15", "30m", "-10m", "2026-12-13T14:00:15", "2026-12-13T14:20:15"},
        {"2026-12-13 14:30:15", "-2d", "90s", "2026-12-11T14:30:15", "2026-12-13T14:28:45"},
        {"2026-12-13 14:30:15", "2 hours ago", "1 minute ago", "2026-12-13T12:30:15",
         "2026-12-13T14:29:15"},
        {"2027-01-01 00:10:00", "-1h", "now", "2026-12-31T23:10:00", "2027-01-01T00:10:00"},
        // Days by name: the whole day.
        {"2026-12-13 14:30:15", "yesterday", "today", "2026-12-12", "2026-12-13"},
        {"2027-03-01 00:00:00", "yesterday", "", "2027-02-28", ""},
        // A clock time: the latest not after now; in --to the first at or
        // after --from.
        {"2026-12-13 14:30:15", "09:30", "", "2026-12-13T09:30", ""},
        {"2026-12-13 14:30:15", "9:30", "10:00:30", "2026-12-13T09:30", "2026-12-13T10:00:30"},
        {"2026-12-13 14:30:15", "15:00", "", "2026-12-12T15:00", ""},
        {"2026-12-13 14:30:15", "14:30:15", "", "2026-12-13T14:30:15", ""},
        {"2026-12-13 14:30:15", "14:00", "15:00", "2026-12-13T14:00", "2026-12-13T15:00"},
        {"2026-12-13 02:00:00", "23:00", "01:00", "2026-12-12T23:00", "2026-12-13T01:00"},
        {"2026-12-13 14:30:15", "", "15:00", "", "2026-12-12T15:00"},
        {"2026-12-13 14:30:15", "yesterday", "08:00", "2026-12-12", "2026-12-12T08:00"},
        {"2026-12-13 14:30:15", "-1h", "13:45", "2026-12-13T13:30:15", "2026-12-13T13:45"},
        {"2026-12-13 14:30:15", "2026-12-01 22:00", "06:00", "2026-12-01T22:00",
         "2026-12-02T06:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " from \"" + c.from + "\" to \"" + c.to + "\"");
        const StoredTimeRange range = ParseStoredTimeRange(c.from, c.to, time_from_string(c.now));
        EXPECT_EQ(range.from, c.wantFrom);
        EXPECT_EQ(range.to, c.wantTo);
    }
}

// Each row holds one text the parser must refuse with a UsageError: a span missing "ago", with an
// unknown unit, two units, two signs or no number; an hour of 24 or more, or a minute of one
// digit; a date that does not exist; a count of days too large; a day name that is not allowed, or
// one joined to a clock time.
TEST(stored_time, a_time_it_cannot_read_is_refused_with_the_forms) {
    const auto now = time_from_string("2026-12-13 14:30:15");
    // option names the flag the refusal must begin with, and given is the text it must quote; the
    // other side is empty or, in the last row, a valid "today".
    const struct {
        const char* from;
        const char* to;
        const char* option;
        const char* given;
    } cases[] = {
        {"1 hour", "", "--from", "1 hour"},
        {"-1x", "", "--from", "-1x"},
        {"1h30m", "", "--from", "1h30m"},
        {"--1h", "", "--from", "--1h"},
        {"h", "", "--from", "h"},
        {"", "24:00", "--to", "24:00"},
        {"", "9:5", "--to", "9:5"},
        {"", "123:00", "--to", "123:00"},
        {"2026-02-30", "", "--from", "2026-02-30"},
        {"2026-13-01", "", "--from", "2026-13-01"},
        {"-1234567890d", "", "--from", "-1234567890d"},
        {"-36700d", "", "--from", "-36700d"},
        {"tomorrow", "", "--from", "tomorrow"},
        {"today", "15:00 yesterday", "--to", "15:00 yesterday"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.given + "\"");
        try {
            ParseStoredTimeRange(c.from, c.to, now);
            // Reached only if the bad text was taken; the row is marked failed and the loop goes
            // on.
            ADD_FAILURE() << "taken";
        } catch (const vardex::cli::UsageError& e) {
            const std::string refusal = e.what();
            // rfind from position 0 matches only at the start, so this checks that the refusal
            // begins with the option's name.
            EXPECT_EQ(refusal.rfind(std::string(c.option) + " takes a local time: ", 0), 0u)
                << refusal;
            // Every refusal lists all the accepted forms, whichever form was mistyped.
            for (const char* form :
                 {"-1h", "30m", "today", "yesterday", "15:00", "2026-12-13", "2026-12-13T08:20:01"})
                EXPECT_NE(refusal.find(form), std::string::npos) << form << ": " << refusal;
            EXPECT_NE(refusal.find(std::string("got \"") + c.given + "\""), std::string::npos)
                << refusal;
        }
    }
}

}  // namespace
