// The host's model of the cabinet: each alarm point's unit, configuration
// and state, the counts per unit, the link, and what each round changed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tools/host/cabinet/cabinet_state.h"

namespace vardex::host {
namespace {

using namespace std::chrono_literals;

// Round r ends at kStart + 10r seconds, so round 1 ends at +10 s and round 2 at +20 s.
const WallClock::time_point kStart = WallClock::time_point{} + 1000h;

// A record with the given alarm points' registers at 1 and every other
// register at 0.
std::vector<unsigned char> RecordRaising(const std::vector<std::size_t>& raised) {
    // Starts from a zeroed record and writes 1 in little-endian form at each chosen point's byte
    // offset.
    std::vector<unsigned char> record(kRecordSize, 0);
    for (const std::size_t index : raised)
        StoreLE16(record.data() + RecordOffset(AlarmTable()[index].reg), 1);
    return record;
}

std::map<std::string, std::string> IdsFor(const std::vector<std::size_t>& points) {
    std::map<std::string, std::string> ids;
    for (const std::size_t index : points)
        ids[AlarmTable()[index].name] = "id" + std::to_string(index);
    return ids;
}

// Builds a completed round report. Its end time follows the 10-second-per-round rule, and the
// record and ids are moved into it.
RoundReport Completed(unsigned long round, std::vector<unsigned char> record,
                      std::map<std::string, std::string> ids) {
    RoundReport report;
    report.round = round;
    report.outcome = RoundOutcome::Completed;
    report.seconds = 0.25;
    report.ended = kStart + std::chrono::seconds(10 * round);
    report.record = std::move(record);
    report.reportedIds = std::move(ids);
    return report;
}

// A failed round carries only its reason, duration and end time, with no record or ids.
RoundReport Failed(unsigned long round, const std::string& reason) {
    RoundReport report;
    report.round = round;
    report.outcome = RoundOutcome::Failed;
    report.reason = reason;
    report.seconds = 0.5;
    report.ended = kStart + std::chrono::seconds(10 * round);
    return report;
}

// Gives the changed points' indices in the order the changes were listed.
std::vector<std::size_t> Indices(const std::vector<AlarmChange>& changes) {
    std::vector<std::size_t> indices;
    for (const AlarmChange& change : changes) indices.push_back(change.point.index);
    return indices;
}

TEST(cabinet_state, every_point_belongs_to_the_unit_its_name_carries) {
    const CabinetSnapshot snapshot = CabinetState().Snapshot();
    ASSERT_EQ(snapshot.points.size(), kAlarmPointCount);
    for (const PointStatus& point : snapshot.points) {
        // Unit 0 names carry the cabinet prefix, and every other unit's names start with its
        // UnitName followed by a space.
        const std::string prefix = point.unit == 0 ? "列头柜#空调 " : UnitName(point.unit) + " ";
        EXPECT_EQ(point.name.compare(0, prefix.size(), prefix), 0)
            << point.index << " " << point.name << " in unit " << point.unit;
        EXPECT_EQ(point.reg, AlarmTable()[point.index].reg);
        // Before any round, every point is Unknown.
        EXPECT_EQ(point.state, PointState::Unknown);
    }
    // The 238 points of unit 0 are the table's first four families: 31 + 31 + 32 + 144. Each area
    // then has 83.
    const std::size_t expected[kUnitCount] = {238, 83, 83, 83, 83};
    for (unsigned unit = 0; unit < kUnitCount; ++unit)
        EXPECT_EQ(snapshot.units[unit].points, expected[unit]) << UnitName(unit);
}

TEST(cabinet_state, unit_follows_from_the_index_with_the_last_two_areas_swapped) {
    const struct {
        std::size_t index;
        unsigned unit;
    } cases[] = {{0, 0},   {237, 0}, {238, 1}, {320, 1}, {321, 2},
                 {404, 4}, {486, 4}, {487, 3}, {569, 3}};
    for (const auto& c : cases) EXPECT_EQ(AlarmPointUnit(c.index), c.unit) << c.index;
    // Index 570 is one past the table and throws.
    EXPECT_THROW(AlarmPointUnit(kAlarmPointCount), std::out_of_range);
}

TEST(cabinet_state, signal_file_ids_configure_points_before_the_first_record) {
    CabinetState state;
    std::map<std::string, std::string> ids = IdsFor({0, 238, 500});
    // A name not in the table is ignored, so only three points count as configured.
    ids["no such point"] = "x";
    state.Configure(ids);
    const CabinetSnapshot snapshot = state.Snapshot();
    EXPECT_EQ(snapshot.points[0].signalId, "id0");
    EXPECT_EQ(snapshot.points[1].signalId, "");
    EXPECT_EQ(snapshot.Configured(), 3u);
    EXPECT_EQ(snapshot.units[0].configured, 1u);
    EXPECT_EQ(snapshot.units[1].configured, 1u);
    // The point at index 500 belongs to unit 3 because it lies in 487–569.
    EXPECT_EQ(snapshot.units[3].configured, 1u);  // point 500 is named for unit 3
    EXPECT_EQ(snapshot.points[500].state, PointState::Unknown);
    EXPECT_EQ(snapshot.link.state, LinkState::Unknown);
}

// Unconfigured raised points still appear as changes. Raised() counts only configured ones: here
// points 1 and 300. Point 569 counts separately as raised but not configured.
TEST(cabinet_state, first_record_counts_every_raised_point_as_a_change_configured_or_not) {
    CabinetState state;
    const RoundChanges changes =
        state.AddRound(Completed(1, RecordRaising({1, 300, 569}), IdsFor({0, 1, 300})));
    EXPECT_EQ(Indices(changes.alarms), (std::vector<std::size_t>{1, 300, 569}));
    for (const AlarmChange& change : changes.alarms) EXPECT_TRUE(change.raised);
    EXPECT_EQ(changes.alarms[2].point.state, PointState::RaisedNotConfigured);
    EXPECT_EQ(changes.alarms[2].point.signalId, "");
    EXPECT_EQ(changes.alarms[0].point.signalId, "id1");
    EXPECT_EQ(changes.alarms[0].point.value, 1);
    EXPECT_FALSE(changes.link);  // the first contact is not news

    const CabinetSnapshot snapshot = state.Snapshot();
    EXPECT_EQ(snapshot.points[0].state, PointState::Clear);
    EXPECT_EQ(snapshot.points[1].state, PointState::Raised);
    EXPECT_EQ(snapshot.points[2].state, PointState::NotConfigured);
    EXPECT_EQ(snapshot.points[569].state, PointState::RaisedNotConfigured);
    EXPECT_EQ(snapshot.Raised(), 2u);
    EXPECT_EQ(snapshot.RaisedNotConfigured(), 1u);
    EXPECT_EQ(snapshot.units[0].raised, 1u);
    EXPECT_EQ(snapshot.units[1].raised, 1u);
    EXPECT_EQ(snapshot.units[3].raisedNotConfigured, 1u);
    EXPECT_EQ(snapshot.link.state, LinkState::Up);
    // The last contact is the end of round 1, kStart + 10 s.
    EXPECT_EQ(snapshot.link.lastContact, kStart + 10s);
}

TEST(cabinet_state, later_rounds_report_only_what_changed) {
    CabinetState state;
    const auto ids = IdsFor({1, 2, 3});
    state.AddRound(Completed(1, RecordRaising({1, 2}), ids));
    // An identical second round reports nothing.
    EXPECT_TRUE(state.AddRound(Completed(2, RecordRaising({1, 2}), ids)).alarms.empty());

    const RoundChanges changes = state.AddRound(Completed(3, RecordRaising({2, 3}), ids));
    // Point 1 clearing and point 3 rising are listed in index order.
    ASSERT_EQ(Indices(changes.alarms), (std::vector<std::size_t>{1, 3}));
    EXPECT_FALSE(changes.alarms[0].raised);
    EXPECT_EQ(changes.alarms[0].point.state, PointState::Clear);
    EXPECT_TRUE(changes.alarms[1].raised);
    // A point that loses its id while raised is neither raised nor cleared.
    EXPECT_TRUE(state.AddRound(Completed(4, RecordRaising({2, 3}), IdsFor({1}))).alarms.empty());
    EXPECT_EQ(state.Snapshot().points[3].state, PointState::RaisedNotConfigured);
}

// Each point alone raised, then cleared, after rounds like the last: no
// point is missed wherever it lies among its neighbours' registers; a
// raised register taking another nonzero value is no change but is kept.
TEST(cabinet_state, every_point_changing_alone_is_seen) {
    CabinetState state;
    std::vector<std::size_t> all(AlarmTable().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto ids = IdsFor(all);
    unsigned long round = 1;
    state.AddRound(Completed(round++, RecordRaising({}), ids));
    for (const std::size_t point : all) {
        SCOPED_TRACE(AlarmTable()[point].name);
        EXPECT_TRUE(state.AddRound(Completed(round++, RecordRaising({}), ids)).alarms.empty());
        const RoundChanges raised = state.AddRound(Completed(round++, RecordRaising({point}), ids));
        ASSERT_EQ(Indices(raised.alarms), std::vector<std::size_t>{point});
        EXPECT_TRUE(raised.alarms[0].raised);
        std::vector<unsigned char> record = RecordRaising({});
        StoreLE16(record.data() + RecordOffset(AlarmTable()[point].reg), 7);
        EXPECT_TRUE(state.AddRound(Completed(round++, record, ids)).alarms.empty());
        EXPECT_EQ(state.Snapshot().points[point].value, 7);
        const RoundChanges cleared = state.AddRound(Completed(round++, RecordRaising({}), ids));
        ASSERT_EQ(Indices(cleared.alarms), std::vector<std::size_t>{point});
        EXPECT_FALSE(cleared.alarms[0].raised);
    }
}

// Round by round: the raised list's order (newest first, a round's own in
// table order) and each point's first round; a point keeps its round while
// raised, through failed rounds and a change of id, and leaves when cleared.
TEST(cabinet_state, raised_points_keep_the_first_round_that_showed_them_raised) {
    struct Step {
        RoundReport round;
        std::vector<std::pair<std::size_t, unsigned long>> raised;  // index, since round
    };
    const auto ids = IdsFor({1, 2, 3, 7});
    // Round 1 raises 3 and 1, which are listed in table order. Round 2 puts the new point 7 in
    // front. The failed round 3 changes nothing. In round 4 point 1 clears, and point 3 keeps
    // round 1 even after losing its id.
    const std::vector<Step> steps = {
        {Completed(1, RecordRaising({3, 1}), ids), {{1, 1}, {3, 1}}},
        {Completed(2, RecordRaising({1, 3, 7}), ids), {{7, 2}, {1, 1}, {3, 1}}},
        {Failed(3, "connect: Connection refused"), {{7, 2}, {1, 1}, {3, 1}}},
        {Completed(4, RecordRaising({2, 7, 3}), IdsFor({2, 7})), {{2, 4}, {7, 2}, {3, 1}}},
        {Completed(5, RecordRaising({}), ids), {}},
        {Completed(6, RecordRaising({3}), ids), {{3, 6}}},
    };
    CabinetState state;
    for (const Step& step : steps) {
        state.AddRound(step.round);
        const CabinetSnapshot snapshot = state.Snapshot();
        std::vector<std::pair<std::size_t, unsigned long>> raised;
        for (const RaisedSince& point : snapshot.raised) {
            raised.emplace_back(point.index, point.round);
            // Each point's since is the end of the round it first appeared raised in.
            EXPECT_EQ(point.since, kStart + std::chrono::seconds(10 * point.round));
            // firstRecord is true only for points raised in round 1.
            EXPECT_EQ(point.firstRecord, point.round == 1) << point.index;
            EXPECT_TRUE(IsRaised(snapshot.points[point.index].state)) << point.index;
        }
        EXPECT_EQ(raised, step.raised) << "after round " << step.round.round;
        EXPECT_EQ(state.Overview().raised.size(), raised.size());
    }
}

TEST(cabinet_state, link_lost_once_and_back_with_its_reason_and_duration) {
    CabinetState state;
    const auto ids = IdsFor({1});
    state.AddRound(Completed(1, RecordRaising({1}), ids));

    // The link is lost at the end of failed round 2, which is kStart + 20 s.
    const RoundChanges lost = state.AddRound(Failed(2, "connect: Connection refused"));
    ASSERT_TRUE(lost.link);
    EXPECT_TRUE(lost.link->lost);
    EXPECT_EQ(lost.link->reason, "connect: Connection refused");
    EXPECT_EQ(lost.link->since, kStart + 20s);
    EXPECT_TRUE(lost.alarms.empty());

    // A second failure while already lost is not a new link change.
    EXPECT_FALSE(state.AddRound(Failed(3, "request 5: timed out")).link);
    // A report with only a round number and end time set gives no link change either.
    RoundReport heldOff;
    heldOff.round = 4;
    heldOff.ended = kStart + 40s;
    EXPECT_FALSE(state.AddRound(heldOff).link);

    // While lost, the points keep their last known state.
    CabinetSnapshot snapshot = state.Snapshot();
    EXPECT_EQ(snapshot.link.state, LinkState::Lost);
    EXPECT_EQ(snapshot.link.reason, "connect: Connection refused");
    EXPECT_EQ(snapshot.link.lastContact, kStart + 10s);
    EXPECT_EQ(snapshot.points[1].state, PointState::Raised);
    EXPECT_EQ(snapshot.Raised(), 1u);

    const RoundChanges back = state.AddRound(Completed(5, RecordRaising({}), ids));
    ASSERT_TRUE(back.link);
    EXPECT_FALSE(back.link->lost);
    EXPECT_EQ(back.link->reason, "connect: Connection refused");
    // The link comes back at the end of round 5 (kStart + 50 s), 30 s after it was lost at +20 s.
    // The loss's original reason is kept.
    EXPECT_DOUBLE_EQ(back.link->lostSeconds, 30.0);
    // Point 1 is reported cleared in the same round the link returns.
    EXPECT_EQ(Indices(back.alarms), (std::vector<std::size_t>{1}));
    snapshot = state.Snapshot();
    EXPECT_EQ(snapshot.link.state, LinkState::Up);
}

TEST(cabinet_state, lost_from_the_first_round_is_a_change) {
    CabinetState state;
    const RoundChanges changes = state.AddRound(Failed(1, "connect: timed out"));
    ASSERT_TRUE(changes.link);
    EXPECT_TRUE(changes.link->lost);
    // With no completed round there is no last contact.
    EXPECT_FALSE(state.Snapshot().link.lastContact);
}

TEST(cabinet_state, a_record_of_the_wrong_size_changes_no_point) {
    CabinetState state;
    state.AddRound(Completed(1, RecordRaising({1}), IdsFor({1})));
    RoundReport shortRecord = Completed(2, std::vector<unsigned char>(5, 0), {});
    // A 5-byte record changes no point, and its empty ids are not applied either: point 1 keeps
    // id1.
    EXPECT_TRUE(state.AddRound(shortRecord).alarms.empty());
    EXPECT_EQ(state.Snapshot().points[1].state, PointState::Raised);
    EXPECT_EQ(state.Snapshot().points[1].signalId, "id1");
}

// A reader never sees half a round: the counts always match the points.
TEST(cabinet_state, snapshots_are_consistent_while_rounds_are_added) {
    CabinetState state;
    std::vector<std::size_t> all(kAlarmPointCount);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto ids = IdsFor(all);
    std::atomic<bool> done{false};
    // The writer alternates between all points raised (odd rounds) and none. Every consistent
    // snapshot must therefore show 0 or 570 raised, matching its own Raised() count.
    std::thread writer([&] {
        for (unsigned long round = 1; round <= 200; ++round)
            state.AddRound(
                Completed(round, RecordRaising(round % 2 ? all : std::vector<std::size_t>{}), ids));
        done = true;
    });
    std::size_t mismatches = 0;
    while (!done) {
        const CabinetSnapshot snapshot = state.Snapshot();
        std::size_t raised = 0;
        for (const PointStatus& point : snapshot.points)
            if (IsRaised(point.state)) ++raised;
        if (raised != snapshot.Raised() || (raised != 0 && raised != kAlarmPointCount))
            ++mismatches;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
}

TEST(cabinet_state, state_texts) {
    const struct {
        PointState state;
        const char* text;
    } cases[] = {{PointState::Raised, "raised"},
                 {PointState::Clear, "clear"},
                 {PointState::NotConfigured, "not configured"},
                 {PointState::RaisedNotConfigured, "raised, not configured"},
                 {PointState::Unknown, "unknown"}};
    // Each point state maps to a fixed English text, and units are named by index.
    for (const auto& c : cases) EXPECT_EQ(PointStateText(c.state), c.text);
    EXPECT_EQ(UnitName(0), "列头柜");
    EXPECT_EQ(UnitName(3), "空调#3");
}

}  // namespace
}  // namespace vardex::host
