// The host's alarm service, as every cabinet of a site keeps one: a line
// when a point is raised or cleared, nothing when it is reported as it was;
// and the ids it keys them by, held once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "device/alarm_table.h"
#include "tests/support/captured_output.h"
#include "tools/common/shared_text.h"
#include "tools/host/run/alarm_service.h"

namespace vardex::host {
namespace {

using vardex::testing::CapturedOutput;

TEST(alarm_service, SaysEachChangeOnceAndTakesAPointAsClearUntilReported) {
    struct Report {
        std::string signalId, alarmId;
        bool raised;
        bool changed;
    };
    // Points with the same alarm id under two signal ids, and the other way
    // round, are different points.
    const std::vector<Report> reports = {
        {"s1", "a1", false, false}, {"s1", "a1", true, true},   {"s1", "a1", true, false},
        {"s2", "a1", true, true},   {"s1", "a2", false, false}, {"s1", "a1", false, true},
        {"s2", "a1", true, false},  {"s0", "a9", true, true},
    };
    CapturedOutput lines;
    AlarmService service(lines.Stream(), "vardex-host: row-a: ");
    std::size_t changes = 0;
    for (const Report& r : reports) {
        SCOPED_TRACE(r.signalId + "/" + r.alarmId);
        EXPECT_EQ(service.Report(r.signalId, r.alarmId, "name " + r.alarmId, "", r.raised),
                  r.changed);
        changes += r.changed;
    }
    EXPECT_TRUE(service.TakeChanged());
    EXPECT_FALSE(service.TakeChanged());
    const std::string text = lines.Take();
    std::size_t count = 0;
    for (std::size_t at = 0;
         (at = text.find("vardex-host: row-a: alarm ", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, changes) << text;
    EXPECT_NE(text.find("alarm cleared: name a1 [id a1]"), std::string::npos) << text;
}

// Rounds that report alike take the shortcut: what changes in the round
// after them is still said, and the ids come back anew.
TEST(alarm_service, ARoundAfterRoundsReportedAlikeStillSaysWhatChanged) {
    struct Round {
        std::vector<std::pair<std::size_t, bool>> points;  // alarm table index, raised
        std::size_t changes;
        bool sameIds;  // the same ids object as the round before: alike ids are held once
    };
    const auto id = [](std::size_t point) { return "51560300" + std::to_string(point); };
    const std::vector<Round> rounds = {
        {{{0, false}, {1, true}, {2, false}}, 1, false},
        {{{0, false}, {1, true}, {2, false}}, 0, true},
        {{{0, false}, {1, true}, {2, false}}, 0, true},
        {{{0, true}, {1, true}, {2, false}}, 1, true},  // a state changes, the ids do not
        {{{0, true}, {2, false}, {1, false}}, 1, true},  // another order, the same ids
        {{{0, true}, {2, false}, {1, false}}, 0, true},
        {{{0, true}, {2, false}}, 0, false},  // a point no longer reported
        {{{0, true}, {2, false}, {1, true}}, 1, false},
    };
    CapturedOutput lines;
    AlarmService service(lines.Stream());
    ReportedIds last;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        SCOPED_TRACE("round " + std::to_string(r + 1));
        std::size_t changes = 0;
        for (const auto& [point, raised] : rounds[r].points) {
            const std::string signalId = id(point);
            const std::string& name = AlarmTable()[point].name;
            changes += service.Report(signalId, signalId, name, name, raised);
        }
        EXPECT_EQ(changes, rounds[r].changes);
        const ReportedIds ids = service.TakeReportedIds();
        EXPECT_EQ(ids.SameAs(last), rounds[r].sameIds);
        ASSERT_EQ(ids.size(), rounds[r].points.size());
        for (const auto& [point, raised] : rounds[r].points)
            EXPECT_EQ(ids.Ids().at(AlarmTable()[point].name), id(point));
        last = ids;
    }
}

// A point's id changes between rounds: another point, and new ids.
TEST(alarm_service, AnIdThatChangesIsAnotherPoint) {
    CapturedOutput lines;
    AlarmService service(lines.Stream());
    const std::string& name = AlarmTable()[5].name;
    EXPECT_TRUE(service.Report("s1", "s1", name, name, true));
    const ReportedIds first = service.TakeReportedIds();
    EXPECT_TRUE(service.Report("s2", "s2", name, name, true));
    const ReportedIds second = service.TakeReportedIds();
    EXPECT_FALSE(second.SameAs(first));
    EXPECT_EQ(second.Ids().at(name), "s2");
    EXPECT_FALSE(service.Report("s2", "s2", name, name, true));
    EXPECT_TRUE(service.TakeReportedIds().SameAs(second));
}

// Cabinets that report alike share the order of their points, never the
// points' states: each says only its own changes, also once one of them
// reports another order or another id.
TEST(alarm_service, CabinetsReportingAlikeKeepTheirOwnStates) {
    const auto name = [](std::size_t point) -> const std::string& {
        return AlarmTable()[point].name;
    };
    const auto id = [](std::size_t point) { return "s" + std::to_string(point); };
    CapturedOutput linesA;
    CapturedOutput linesB;
    AlarmService a(linesA.Stream(), "a: ");
    AlarmService b(linesB.Stream(), "b: ");
    const auto round = [&](AlarmService& service, const std::vector<std::size_t>& order,
                           const std::vector<std::size_t>& raised) {
        std::vector<std::size_t> changed;
        for (const std::size_t point : order) {
            const std::string signalId = id(point);
            const bool up = std::find(raised.begin(), raised.end(), point) != raised.end();
            if (service.Report(signalId, signalId, name(point), name(point), up))
                changed.push_back(point);
        }
        service.TakeReportedIds();
        return changed;
    };
    using Points = std::vector<std::size_t>;
    EXPECT_EQ(round(a, {0, 1, 2, 3}, {1}), Points{1});
    EXPECT_EQ(round(b, {0, 1, 2, 3}, {}), Points{});
    EXPECT_EQ(round(b, {0, 1, 2, 3}, {2}), Points{2});
    EXPECT_EQ(round(a, {0, 1, 2, 3}, {1}), Points{});
    // b reports another order: each point keeps its state, in b only.
    EXPECT_EQ(round(b, {3, 2, 1, 0}, {2, 3}), Points{3});
    EXPECT_EQ(round(a, {0, 1, 2, 3}, {1, 3}), Points{3});
    EXPECT_EQ(round(b, {3, 2, 1, 0}, {2, 3}), Points{});
    EXPECT_EQ(round(a, {3, 2, 1, 0}, {1, 3}), Points{});
    // a point's id changes in a: another point, clear until reported so.
    {
        bool changed = false;
        for (const std::size_t point : Points{3, 2, 1, 0}) {
            const std::string signalId = point == 1 ? "s1-new" : id(point);
            changed |= a.Report(signalId, signalId, name(point), name(point), point == 3);
        }
        EXPECT_FALSE(changed);
        a.TakeReportedIds();
    }
    EXPECT_EQ(round(b, {3, 2, 1, 0}, {}), (Points{3, 2}));
    EXPECT_EQ(linesA.Take().find("b: "), std::string::npos);
    EXPECT_EQ(linesB.Take().find("a: "), std::string::npos);
}

TEST(shared_text, TheSameTextIsOneCopyFromAnyThread) {
    const std::string& first = SharedText("5156030010001");
    EXPECT_EQ(first, "5156030010001");
    EXPECT_EQ(&SharedText(std::string("5156030010001")), &first);
    EXPECT_NE(&SharedText("5156030010002"), &first);
    EXPECT_EQ(SharedText(""), "");

    std::vector<const std::string*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 1000; ++i) SharedText("id" + std::to_string(i));
            seen[t] = &SharedText("id500");
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string* text : seen) EXPECT_EQ(text, seen.front());
}

}  // namespace
}  // namespace vardex::host
