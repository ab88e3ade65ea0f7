/*
 * Turns the texts of --from and --to into local-time bounds in ISO extended form, cut at the
 * precision the text gave. Resolve tries, in order, a written date and time, the words now, today
 * and yesterday, a span before now, then a clock time, and throws a usage error for anything else.
 * --from is resolved against now. --to then resolves a clock time against the start of the
 * resolved --from, so that a range may run past midnight. An empty text gives an empty bound.
 */
#include "tools/host/history/stored_time.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "tools/cli/command_line.h"

namespace vardex::host {
namespace {

namespace pt = boost::posix_time;
namespace greg = boost::gregorian;

// The full shape, 'd' a digit; a given moment may stop after the date, the
// hour or the minute.
constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd";
// The lengths a written moment may have: date, hour, minute, second; "2026-12-13T08" is 13.
constexpr std::size_t kStops[] = {10, 13, 16, 19};
// Further back than this is a slip of the finger, and beyond what the
// calendar arithmetic holds.
constexpr long long kFurthestBack = 100LL * 366 * 24 * 3600;

// Empty is false, so a unit with no count, such as "h", is refused.
bool Digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

int Number(const std::string& text, std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
}

std::string Full(const pt::ptime& moment) { return pt::to_iso_extended_string(moment); }

std::string Day(const greg::date& day) { return greg::to_iso_extended_string(day); }

// The written forms, cut where they stop.
std::optional<std::string> Written(const std::string& text) {
    std::string moment = text;
    // A space after the date, as in "2026-12-13 08:20", becomes 'T', so the returned bound always
    // uses 'T'.
    if (moment.size() > 10 && moment[10] == ' ') moment[10] = 'T';
    bool shaped = false;
    // Any other length is refused: "2026-12-13T8" has 12.
    for (const std::size_t stop : kStops) shaped = shaped || moment.size() == stop;
    for (std::size_t i = 0; shaped && i < moment.size(); ++i)
        shaped = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(moment[i])) != 0
                                  : moment[i] == kShape[i];
    // Number is reached only once every 'd' position holds a digit, so stoi cannot throw. Each
    // field is checked only if the text reaches it: "2026-13-01" and "2026-12-13T24" fail here.
    const bool inRange = shaped && Number(moment, 5, 2) >= 1 && Number(moment, 5, 2) <= 12 &&
                         Number(moment, 8, 2) >= 1 && Number(moment, 8, 2) <= 31 &&
                         (moment.size() < 13 || Number(moment, 11, 2) <= 23) &&
                         (moment.size() < 16 || Number(moment, 14, 2) <= 59) &&
                         (moment.size() < 19 || Number(moment, 17, 2) <= 59);
    if (!inRange) return std::nullopt;
    // greg::date throws for a day its month lacks, such as 2026-02-30 or the 29th of February in a
    // year that is not a leap year; boost's bad_day_of_month derives from std::out_of_range.
    try {
        // The 31st of a month of 30 days would never match, and say nothing.
        greg::date(static_cast<unsigned short>(Number(moment, 0, 4)),
                   static_cast<unsigned short>(Number(moment, 5, 2)),
                   static_cast<unsigned short>(Number(moment, 8, 2)));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
    // Returns the text itself, not a resolved time, so the bound stays as precise as it was
    // written.
    return moment;
}

// Seconds in one of a unit: s, m, h, d, or the word, singular or plural.
std::optional<long long> UnitSeconds(const std::string& unit) {
    const struct {
        const char* letter;
        const char* word;
        long long seconds;
    } units[] = {
        {"s", "second", 1},
        {"m", "minute", 60},
        {"h", "hour", 3600},
        {"d", "day", 86400},
    };
    // For words the plural is accepted too: "h", "hour" and "hours" all give 3600; a single letter
    // has no plural.
    for (const auto& u : units)
        if (unit == u.letter || unit == u.word || unit == std::string(u.word) + "s")
            return u.seconds;
    return std::nullopt;
}

// -1h, 30m, "1 hour ago": how long before now.
std::optional<pt::time_duration> Ago(const std::string& text) {
    std::string count;
    std::string unit;
    const std::string ago = " ago";
    // The "ago" form: a count, one space and a unit. "2 hours ago" gives count "2" and unit
    // "hours"; with two spaces the unit begins with a space and is refused.
    if (text.size() > ago.size() && text.compare(text.size() - ago.size(), ago.size(), ago) == 0) {
        const std::string body = text.substr(0, text.size() - ago.size());
        const std::size_t space = body.find(' ');
        if (space == std::string::npos) return std::nullopt;
        count = body.substr(0, space);
        unit = body.substr(space + 1);
    } else {
        // The short form: an optional '-', digits and a one-letter unit. "-1h" and "1h" both mean
        // an hour before now; "1hour" is refused.
        const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
        std::size_t end = start;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
        count = text.substr(start, end - start);
        unit = text.substr(end);
        if (unit.size() != 1) return std::nullopt;
    }
    const std::optional<long long> each = UnitSeconds(unit);
    // Nine digits at most: the product stays far inside long long.
    if (!each || !Digits(count) || count.size() > 9) return std::nullopt;
    const long long seconds = std::stoll(count) * *each;
    // For example, 36600d is exactly the limit and accepted; 36601d is refused.
    if (seconds > kFurthestBack) return std::nullopt;
    // Split into hours and seconds so each fits in a long even of 32 bits: the limit of 3162240000
    // seconds would not, its 878400 hours do.
    return pt::hours(static_cast<long>(seconds / 3600)) +
           pt::seconds(static_cast<long>(seconds % 3600));
}

// 15:00, 9:30, 15:00:30: the time of day, and how far the text goes.
struct ClockTime {
    pt::time_duration sinceMidnight;
    bool seconds = false;
};

// Accepts "9:30" and "15:00:30"; refuses "9:5", "123:00" and "1:2:3:4", the last giving four parts
// at the split.
std::optional<ClockTime> Clock(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(text.substr(from, colon - from));
    parts.push_back(text.substr(from));
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    if (parts[0].empty() || parts[0].size() > 2) return std::nullopt;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!Digits(parts[i]) || (i > 0 && parts[i].size() != 2)) return std::nullopt;
    const int hour = std::stoi(parts[0]);
    const int minute = std::stoi(parts[1]);
    const int second = parts.size() == 3 ? std::stoi(parts[2]) : 0;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return ClockTime{pt::hours(hour) + pt::minutes(minute) + pt::seconds(second),
                     parts.size() == 3};
}

// A resolved bound, as far as its text went.
std::string Cut(const pt::ptime& moment, bool seconds) {
    const std::string full = Full(moment);
    // Full of a whole-second time is "YYYY-MM-DDTHH:MM:SS", so 16 characters keep the minutes:
    // "15:00" gives "2026-12-13T15:00".
    return seconds ? full : full.substr(0, 16);
}

// The start of a bound already resolved: "2026-12-13" is its midnight.
pt::ptime Start(const std::string& bound) {
    // Pads the bound with the rest of the template from its length: "2026-12-13" gains
    // "T00:00:00", "2026-12-13T08" gains ":00:00". time_from_string wants a space where the bound
    // has 'T'.
    const std::string padded = bound + std::string("0000-01-01T00:00:00").substr(bound.size());
    return pt::time_from_string(padded.substr(0, 10) + " " + padded.substr(11));
}

[[noreturn]] void Refuse(const std::string& option, const std::string& text) {
    throw cli::UsageError(option +
                          " takes a local time: -1h, 30m, -2d or \"2 hours ago\" (that long "
                          "before now; s, m, h, d), now, today, yesterday, 15:00 (the latest "
                          "15:00; --to: the first after --from), 2026-12-13, \"2026-12-13 "
                          "08:20\" or 2026-12-13T08:20:01; got \"" +
                          text + "\"");
}

// One bound; after: the resolved --from, for a clock time in --to.
std::string Resolve(const std::string& text, const std::string& option, const pt::ptime& now,
                    const std::string& after) {
    if (text.empty()) return "";
    // Written forms are tried first, so "2026-12-13" is never read as anything else.
    if (const std::optional<std::string> written = Written(text)) return *written;
    if (text == "now") return Full(now);
    // A date alone, so its start is that day's midnight and it is as precise as a written date.
    if (text == "today") return Day(now.date());
    if (text == "yesterday") return Day(now.date() - greg::days(1));
    if (const std::optional<pt::time_duration> ago = Ago(text)) return Full(now - *ago);
    if (const std::optional<ClockTime> clock = Clock(text)) {
        // In --to: the first such time at or after --from's start; --from 2026-12-13T22:00 with
        // --to 06:00 gives 2026-12-14T06:00.
        if (!after.empty()) {
            const pt::ptime start = Start(after);
            pt::ptime moment(start.date(), clock->sinceMidnight);
            if (moment < start) moment += pt::hours(24);
            return Cut(moment, clock->seconds);
        }
        pt::ptime moment(now.date(), clock->sinceMidnight);
        // Otherwise the latest such time at or before now: at 14:00, "15:00" means yesterday's
        // 15:00.
        if (moment > now) moment -= pt::hours(24);
        return Cut(moment, clock->seconds);
    }
    Refuse(option, text);
}

}  // namespace

StoredTimeRange ParseStoredTimeRange(const std::string& from, const std::string& to,
                                     const pt::ptime& now) {
    StoredTimeRange range;
    range.from = Resolve(from, "--from", now, "");
    // --from is resolved first because a clock time in --to needs it; with --from empty, --to's
    // clock time is the latest before now.
    range.to = Resolve(to, "--to", now, range.from);
    return range;
}

}  // namespace vardex::host
