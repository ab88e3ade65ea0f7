/*
 * Renders one StatusView as the /api/status JSON object, and a list of views as the /api/site
 * summary, using jsoncpp. Small helpers build each member. Times appear both as local text and as
 * epoch milliseconds, text passes through EscapeInvalidUtf8, and round counts cover four outcomes.
 * Write serialises the result on one line with a trailing newline.
 */
#include "tools/host/status/status_json.h"

#include <memory>
#include <optional>
#include <sstream>

#include <json/value.h>
#include <json/writer.h>

#include "tools/cli/command_line.h"
#include "tools/common/local_time.h"
#include "tools/common/utf8_text.h"

namespace vardex::host {
namespace {

using WallTime = std::chrono::system_clock::time_point;

Json::Value Text(const std::string& text) { return EscapeInvalidUtf8(text); }

Json::Int64 Milliseconds(WallTime time) {
    // duration_cast truncates toward zero, so a time 1.9999 s after the epoch gives 1999.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A moment twice: for people (local time with its offset) and for scripts
// and the page's clock arithmetic (milliseconds since the epoch).
void AddTime(Json::Value& object, const std::string& name, WallTime time) {
    object[name] = LocalTimestamp(time);
    // The two members share a stem: "ended" yields "ended" and "endedMs".
    object[name + "Ms"] = Milliseconds(time);
}

const char* LinkText(LinkState state) {
    switch (state) {
        case LinkState::Up: return "up";
        case LinkState::Lost: return "lost";
        // Unknown, and any value outside the enum, fall through to "unknown".
        case LinkState::Unknown: break;
    }
    return "unknown";
}

Json::Value Link(const LinkStatus& link) {
    Json::Value value(Json::objectValue);
    value["state"] = LinkText(link.state);
    // lostSince and reason appear only for Lost. lastContact appears whenever one is recorded, in
    // any state.
    if (link.state == LinkState::Lost) {
        AddTime(value, "lostSince", link.lostSince);
        value["reason"] = Text(link.reason);
    }
    if (link.lastContact) AddTime(value, "lastContact", *link.lastContact);
    return value;
}

// The rounds so far: the total and a count per outcome.
Json::Value RoundCounts(const RoundHistory& rounds) {
    Json::Value value(Json::objectValue);
    value["total"] = static_cast<Json::UInt64>(rounds.RoundCount());
    // Each outcome's key is its OutcomeText, so the object holds "total" plus one count per
    // outcome.
    for (RoundOutcome outcome : {RoundOutcome::Completed, RoundOutcome::NotStored,
                                 RoundOutcome::Failed, RoundOutcome::HeldOff})
        value[OutcomeText(outcome)] = static_cast<Json::UInt64>(rounds.Rounds(outcome));
    return value;
}

Json::Value Rounds(const RoundHistory& rounds) {
    Json::Value value = RoundCounts(rounds);
    Json::Value recent(Json::arrayValue);
    // Recent entries carry only endedMs, unlike lastRound, which also has the local time text.
    for (const RoundMark& mark : rounds.Recent()) {
        Json::Value round(Json::objectValue);
        round["round"] = static_cast<Json::UInt64>(mark.round);
        round["outcome"] = OutcomeText(mark.outcome);
        round["seconds"] = mark.seconds;
        round["endedMs"] = Milliseconds(mark.ended);
        recent.append(round);
    }
    value["recent"] = recent;
    return value;
}

Json::Value Round(const std::optional<LastRound>& last) {
    // Without a last round the member is JSON null.
    if (!last) return Json::Value();
    Json::Value round(Json::objectValue);
    round["round"] = static_cast<Json::UInt64>(last->round);
    round["outcome"] = OutcomeText(last->outcome);
    // An empty reason leaves the member out.
    if (!last->reason.empty()) round["reason"] = Text(last->reason);
    round["seconds"] = last->seconds;
    AddTime(round, "ended", last->ended);
    return round;
}

// What the host says of itself: the same for every cabinet.
Json::Value Host(const HostFacts& facts) {
    Json::Value host(Json::objectValue);
    // Peer and dataId are left out here because SiteJson puts them on each cabinet. StatusJson
    // adds them to this object itself.
    host["program"] = cli::VersionLine("vardex-host");
    host["intervalSeconds"] = facts.intervalSeconds;
    AddTime(host, "started", facts.started);
    return host;
}

std::string Write(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // Floats are written to 9 significant digits.
    builder["precision"] = 9;  // as the events write floats
    return Json::writeString(builder, root) + "\n";
}

}  // namespace

std::string StatusJson(const StatusView& view, WallTime now) {
    Json::Value root(Json::objectValue);
    AddTime(root, "now", now);
    // Only a named site cabinet gets this member; the unnamed --config cabinet leaves it out.
    if (!view.host.cabinet.empty()) root["cabinet"] = Text(view.host.cabinet);

    Json::Value host = Host(view.host);
    host["peer"] = Text(view.host.peer);
    host["dataId"] = view.host.dataId;
    root["host"] = host;

    root["link"] = Link(view.cabinet.link);
    root["lastRound"] = Round(view.rounds.Last());
    root["rounds"] = Rounds(view.rounds);
    Json::Value history(Json::objectValue);
    history["stored"] = static_cast<Json::UInt64>(view.rounds.HistoryStored());
    history["notStored"] = static_cast<Json::UInt64>(view.rounds.HistoryNotStored());
    root["historyWrites"] = history;

    Json::Value units(Json::arrayValue);
    // There is one entry per element of units, numbered from 0 and named by UnitName.
    for (unsigned unit = 0; unit < view.cabinet.units.size(); ++unit) {
        const UnitCounts& counts = view.cabinet.units[unit];
        Json::Value entry(Json::objectValue);
        entry["unit"] = unit;
        entry["name"] = UnitName(unit);
        entry["points"] = static_cast<Json::UInt64>(counts.points);
        entry["configured"] = static_cast<Json::UInt64>(counts.configured);
        entry["raised"] = static_cast<Json::UInt64>(counts.raised);
        entry["raisedNotConfigured"] = static_cast<Json::UInt64>(counts.raisedNotConfigured);
        units.append(entry);
    }
    root["units"] = units;

    Json::Value points(Json::arrayValue);
    // Every reading gives one entry through Point, which adds the table's name, register and unit.
    // An index beyond the alarm table throws from at().
    for (std::size_t index = 0; index < view.readings.size(); ++index) {
        const PointStatus point = view.Point(index);
        Json::Value entry(Json::objectValue);
        entry["index"] = static_cast<Json::UInt64>(point.index);
        entry["unit"] = point.unit;
        entry["name"] = Text(point.name);
        entry["signalId"] = Text(point.signalId);
        entry["register"] = point.reg;
        entry["value"] = point.value;
        entry["state"] = PointStateText(point.state);
        points.append(entry);
    }
    root["points"] = points;

    // The raised points again, newest first, with the round that first
    // showed each raised: what the page lists above the grid.
    Json::Value raised(Json::arrayValue);
    // Entries follow cabinet.raised's order. Each index goes through Point, so it must be a valid
    // reading index.
    for (const RaisedSince& since : view.cabinet.raised) {
        const PointStatus point = view.Point(since.index);
        Json::Value entry(Json::objectValue);
        entry["index"] = static_cast<Json::UInt64>(point.index);
        entry["unit"] = point.unit;
        entry["unitName"] = UnitName(point.unit);
        entry["name"] = Text(point.name);
        entry["signalId"] = Text(point.signalId);
        entry["register"] = point.reg;
        entry["value"] = point.value;
        entry["state"] = PointStateText(point.state);
        entry["round"] = static_cast<Json::UInt64>(since.round);
        AddTime(entry, "since", since.since);
        entry["firstRecord"] = since.firstRecord;
        raised.append(entry);
    }
    root["raised"] = raised;
    return Write(root);
}

std::string SiteJson(const std::vector<std::shared_ptr<const StatusView>>& views, WallTime now) {
    Json::Value root(Json::objectValue);
    AddTime(root, "now", now);
    // Host uses only facts shared by every cabinet, so the first view's copy stands for all of
    // them. With no views, the root has no host member.
    if (!views.empty()) root["host"] = Host(views.front()->host);
    Json::Value cabinets(Json::arrayValue);
    for (const auto& view : views) {
        Json::Value cabinet(Json::objectValue);
        cabinet["name"] = Text(view->host.cabinet);
        cabinet["peer"] = Text(view->host.peer);
        cabinet["dataId"] = view->host.dataId;
        cabinet["link"] = Link(view->cabinet.link);
        cabinet["lastRound"] = Round(view->rounds.Last());
        cabinet["rounds"] = RoundCounts(view->rounds);
        Json::Value raised(Json::arrayValue);
        Json::Value raisedNotConfigured(Json::arrayValue);
        // These are parallel arrays indexed by unit: [0,2,…] in raised means unit 1 has two raised
        // points.
        for (const UnitCounts& counts : view->cabinet.units) {
            raised.append(static_cast<Json::UInt64>(counts.raised));
            raisedNotConfigured.append(static_cast<Json::UInt64>(counts.raisedNotConfigured));
        }
        cabinet["raised"] = raised;
        cabinet["raisedNotConfigured"] = raisedNotConfigured;
        cabinets.append(cabinet);
    }
    root["cabinets"] = cabinets;
    return Write(root);
}

}  // namespace vardex::host
