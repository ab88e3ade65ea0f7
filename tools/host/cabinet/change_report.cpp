/*
 * Turns one round's changes into event-log lines and console lines. WriteAlarms writes a link
 * event when the link changed, then an alarm event for every point raised or cleared. It writes a
 * console line only for a point with no signal id. WriteLink adds only the console line of a link
 * change; that change's event came from WriteAlarms. RaisedText builds the alarm count that the
 * round line and the summary share.
 */
#include "tools/host/cabinet/change_report.h"

#include "tools/common/local_time.h"

namespace vardex::host {

void ChangeReport::WriteAlarms(unsigned long round, const RoundChanges& changes) {
    if (changes.link) {
        const LinkChange& link = *changes.link;
        EventLine line("link");
        line.Add("round", static_cast<Json::UInt64>(round))
            .Add("state", link.lost ? "lost" : "back")
            .Add("reason", link.reason)
            .Add("since", LocalTimestamp(link.since));
        // Only a link that came back has a lost time to give; a lost one carries just its reason
        // and since.
        if (!link.lost) line.Add("lostSeconds", link.lostSeconds);
        events_.Write(line);
    }
    std::size_t named[2] = {0, 0};  // cleared, raised
    std::size_t unnamed[2] = {0, 0};
    for (const AlarmChange& change : changes.alarms) {
        const PointStatus& point = change.point;
        events_.Write(EventLine("alarm")
                          .Add("round", static_cast<Json::UInt64>(round))
                          .Add("state", change.raised ? "raised" : "cleared")
                          .Add("unit", point.unit)
                          .Add("unitName", UnitName(point.unit))
                          .Add("name", point.name)
                          .Add("signalId", point.signalId)
                          .Add("configured", !point.signalId.empty())
                          .Add("register", point.reg)
                          .Add("value", point.value));
        // A point with a signal id gets its event and nothing on the console here.
        if (!point.signalId.empty()) continue;
        const int direction = change.raised ? 1 : 0;
        // Per direction, the first kNamedNotConfigured (5) points are named and the rest only
        // counted: 8 unconfigured points raised in one round give 5 named lines, then one "and 3
        // more" line.
        if (named[direction] == kNamedNotConfigured) {
            ++unnamed[direction];
            continue;
        }
        ++named[direction];
        console_.WriteLine(lead_ + "alarm " + std::string(change.raised ? "raised" : "cleared") +
                           " (not configured, the site host is not told): " + point.name +
                           " [register " + std::to_string(point.reg) + "]");
    }
    // Raised before cleared, one line each, and only for a direction that had points beyond the
    // named ones.
    for (const int direction : {1, 0})
        if (unnamed[direction] > 0)
            console_.WriteLine(lead_ + "alarm " + (direction == 1 ? "raised" : "cleared") +
                               " (not configured, the site host is not told): and " +
                               std::to_string(unnamed[direction]) +
                               " more; --show alarms lists them");
}

void ChangeReport::WriteLink(const RoundChanges& changes) {
    if (!changes.link) return;
    const LinkChange& link = *changes.link;
    console_.WriteLine(link.lost ? lead_ + "cabinet lost: " + link.reason
                                 : lead_ + "cabinet back after " + SecondsText(link.lostSeconds) +
                                       " (lost since " + LocalTimestamp(link.since).substr(0, 19) +
                                       ": " + link.reason + ")");
}

std::string RaisedText(const CabinetSnapshot& cabinet, const std::string& when) {
    std::string text = std::to_string(cabinet.Raised()) + " alarm(s) raised" + when;
    if (cabinet.RaisedNotConfigured() > 0)
        text += ", " + std::to_string(cabinet.RaisedNotConfigured()) +
                " more raised but not configured";
    return text;
}

}  // namespace vardex::host
