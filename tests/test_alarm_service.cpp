// The host's alarm service, as every cabinet of a site keeps one: a line
// when a point is raised or cleared, nothing when it is reported as it was;
// and the ids it keys them by, held once per process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
