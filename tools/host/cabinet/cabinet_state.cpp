/*
 * Keeps one cabinet's alarm state under one mutex. The state is each point's raw register bytes in
 * values_, a PointState per point, the signal ids, per-unit counts, the link and the list of
 * raised points. AddRound first moves the link by the round's outcome. Then, for a full-size
 * record, it copies the changed registers run by run, recomputes the states, returns the alarm
 * changes and updates the raised list. Recount rebuilds the per-unit counts whenever a point or an
 * id changed. Snapshot and Overview copy state_ under the lock for other threads; Snapshot also
 * builds each point's status.
 */
#include "tools/host/cabinet/cabinet_state.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "device/alarm_kinds.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"

namespace vardex::host {
namespace {

// The cabinet's own name, as its points' prefix starts.
constexpr std::string_view kCabinetName = "列头柜";

// There are four cases, for example configured and nonzero gives Raised, while unconfigured and
// zero gives NotConfigured.
PointState StateOf(bool configured, bool raised) {
    if (configured) return raised ? PointState::Raised : PointState::Clear;
    return raised ? PointState::RaisedNotConfigured : PointState::NotConfigured;
}

// The alarm table's runs of points whose registers follow one another:
// each lies in the record as in CabinetState's values.
struct PointRun {
    std::size_t first;  // the run's first point
    std::size_t count;
    std::size_t offset;  // where its first register lives in the record
};

const std::vector<PointRun>& PointRuns() {
    // The runs are built once, on first use, from the alarm table. A static local is initialised
    // safely even when several threads call at once.
    static const std::vector<PointRun> runs = [] {
        std::vector<PointRun> made;
        const std::vector<AlarmPoint>& table = AlarmTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            // A new run starts when a register does not follow the previous one. Registers 10, 11,
            // 12, 20 give runs {0, 3} and {3, 1}. table[i - 1] is read only once made is
            // non-empty, so only when i > 0.
            if (made.empty() || table[i].reg != table[i - 1].reg + 1)
                made.push_back(PointRun{i, 0, RecordOffset(table[i].reg)});
            ++made.back().count;
        }
        return made;
    }();
    return runs;
}

bool Published(RoundOutcome outcome) {
    // Only Completed and NotStored count as contact with the cabinet. Failed loses the link, and
    // any other outcome leaves the link as it was.
    return outcome == RoundOutcome::Completed || outcome == RoundOutcome::NotStored;
}

}  // namespace

std::string PointStateText(PointState state) {
    switch (state) {
        case PointState::Clear: return "clear";
        case PointState::Raised: return "raised";
        case PointState::NotConfigured: return "not configured";
        case PointState::RaisedNotConfigured: return "raised, not configured";
        case PointState::Unknown: break;
    }
    return "unknown";
}

bool IsRaised(PointState state) {
    return state == PointState::Raised || state == PointState::RaisedNotConfigured;
}

std::string UnitName(unsigned unit) {
    // Unit 0 is the cabinet's own name; any other unit is the air-conditioner prefix followed by
    // its number.
    if (unit == 0) return std::string(kCabinetName);
    return std::string(alarm_kinds::kUnitPrefix) + std::to_string(unit);
}

std::size_t CabinetSnapshot::Configured() const {
    std::size_t total = 0;
    for (const UnitCounts& unit : units) total += unit.configured;
    return total;
}

std::size_t CabinetSnapshot::Raised() const {
    std::size_t total = 0;
    for (const UnitCounts& unit : units) total += unit.raised;
    return total;
}

std::size_t CabinetSnapshot::RaisedNotConfigured() const {
    std::size_t total = 0;
    for (const UnitCounts& unit : units) total += unit.raisedNotConfigured;
    return total;
}

CabinetState::CabinetState()
    : values_(2 * AlarmTable().size()), states_(AlarmTable().size(), PointState::Unknown) {
    Recount();
}

PointStatus CabinetState::Status(std::size_t index) const {
    const AlarmPoint& table = AlarmTable()[index];
    PointStatus point;
    point.index = index;
    point.unit = AlarmPointUnit(index);
    point.name = table.name;
    point.reg = table.reg;
    point.signalId = *ids_.ByPoint()[index];
    point.state = states_[index];
    // The value is read as a little-endian 16-bit number from the point's two bytes.
    point.value = LoadLE16(values_.data() + 2 * index);
    return point;
}

void CabinetState::Configure(const std::map<std::string, std::string>& signalIds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Names no point has are left out: the device reports only table points.
    ids_ = ReportedIds(signalIds);
    // This makes the next record's ids replace these, since they were not a round's own.
    idsOfRound_ = false;
    Recount();
}

void CabinetState::Recount() {
    // The counts are zeroed and then rebuilt. Unknown points count in points but in neither raised
    // count.
    state_.units = {};
    const std::vector<const std::string*>& ids = ids_.ByPoint();
    for (std::size_t i = 0; i < states_.size(); ++i) {
        UnitCounts& unit = state_.units[AlarmPointUnit(i)];
        ++unit.points;
        if (!ids[i]->empty()) ++unit.configured;
        if (states_[i] == PointState::Raised) ++unit.raised;
        if (states_[i] == PointState::RaisedNotConfigured) ++unit.raisedNotConfigured;
    }
}

RoundChanges CabinetState::AddRound(const RoundReport& round) {
    const std::lock_guard<std::mutex> lock(mutex_);
    RoundChanges changes;

    LinkStatus& link = state_.link;
    if (Published(round.outcome)) {
        // If the link was lost, a "back" change is reported. A loss that began at t and a round
        // that ends at t + 30 s give lostSeconds 30.
        if (link.state == LinkState::Lost) {
            changes.link =
                LinkChange{false, link.reason, link.lostSince,
                           std::chrono::duration<double>(round.ended - link.lostSince).count()};
        }
        link.state = LinkState::Up;
        link.reason.clear();
        link.lastContact = round.ended;
    } else if (round.outcome == RoundOutcome::Failed && link.state != LinkState::Lost) {
        link.state = LinkState::Lost;
        link.lostSince = round.ended;
        link.reason = round.reason;
        changes.link = LinkChange{true, link.reason, link.lostSince, 0};
    }

    bool recount = false;
    // A record of any other size skips every point, but the link above has already been updated.
    if (round.record.size() == kRecordSize) {
        // A round that reported its points as the last one did leaves the
        // ids as they are; its points whose register kept its value too.
        const bool sameIds = idsOfRound_ && round.reportedIds.SameAs(ids_);
        if (!sameIds) {
            ids_ = round.reportedIds;
            idsOfRound_ = true;
        }
        const std::vector<const std::string*>& ids = ids_.ByPoint();
        recount = !sameIds;
        const unsigned char* const bytes = round.record.data();
        // Every point has a state once a record came: a round like the last
        // costs a comparison a run of registers.
        const bool skipSame = sameIds && hadRecord_;
        std::vector<RaisedSince> newlyRaised;
        for (const PointRun& run : PointRuns()) {
            unsigned char* const kept = values_.data() + 2 * run.first;
            const unsigned char* const now = bytes + run.offset;
            // A run whose bytes all match is skipped as a whole. Otherwise each register is
            // compared on its own.
            if (skipSame && std::memcmp(kept, now, 2 * run.count) == 0) continue;
            for (std::size_t k = 0; k < run.count; ++k) {
                if (skipSame && LoadLE16(now + 2 * k) == LoadLE16(kept + 2 * k)) continue;
                recount = true;
                const std::size_t i = run.first + k;
                std::memcpy(kept + 2 * k, now + 2 * k, 2);
                PointState& state = states_[i];
                const bool wasRaised = IsRaised(state);
                // The state follows from whether the point has a signal id and whether its
                // register is nonzero.
                state = StateOf(!ids[i]->empty(), LoadLE16(now + 2 * k) != 0);
                // A point whose raised-ness did not change gives no AlarmChange. An id change it
                // had still reaches the counts through recount.
                if (IsRaised(state) == wasRaised) continue;
                changes.alarms.push_back(AlarmChange{Status(i), IsRaised(state)});
                if (IsRaised(state))
                    newlyRaised.push_back(RaisedSince{i, round.round, round.ended, !hadRecord_});
            }
        }
        UpdateRaised(changes.alarms, std::move(newlyRaised));
        hadRecord_ = true;
    }
    // The counts follow the points and their ids alone.
    if (recount) Recount();
    return changes;
}

// Cleared points leave the list; this round's raised ones go first, in
// table order.
void CabinetState::UpdateRaised(const std::vector<AlarmChange>& changes,
                                std::vector<RaisedSince> newlyRaised) {
    std::vector<RaisedSince>& raised = state_.raised;
    // Each newly raised point also added one change, so any extra changes are clears. Only then is
    // the list scanned for points no longer raised.
    if (changes.size() > newlyRaised.size()) {
        raised.erase(std::remove_if(raised.begin(), raised.end(),
                                    [this](const RaisedSince& point) {
                                        return !IsRaised(states_[point.index]);
                                    }),
                     raised.end());
    }
    // Inserting at the front keeps the list newest first, with this round's points in table order.
    raised.insert(raised.begin(), newlyRaised.begin(), newlyRaised.end());
}

CabinetSnapshot CabinetState::Snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // state_ carries no points, so the copy's points are built here from values_, states_ and
    // ids_.
    CabinetSnapshot snapshot = state_;
    snapshot.points.reserve(states_.size());
    for (std::size_t i = 0; i < states_.size(); ++i) snapshot.points.push_back(Status(i));
    return snapshot;
}

CabinetSnapshot CabinetState::Overview() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

}  // namespace vardex::host
