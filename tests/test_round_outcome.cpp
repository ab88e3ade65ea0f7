// A round's outcome, decided once from what the round did, and the one
// record of each cabinet's rounds that every output reads: amended when the
// history writer tells late that a record was not stored, and a round left
// by a stop counted as started and unfinished. The plugin's reason for a
// failed round, found among every device's lines by its device's prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record_device/device_log.h"
#include "tools/host/cabinet/round_outcome.h"
#include "tools/host/cabinet/round_record.h"
#include "tools/host/run/round_failure_lines.h"

namespace vardex::host {
namespace {

const std::string kLocked = "history h.db: cannot store the record: database is locked";
const std::string kHeldOffByBusy =
    "the plugin polled nothing and gave no reason: its busy flag holds polling off until the last "
    "completed round is 61 s old (after control command 320, or a round whose completion failed)";
const std::string kNoPeer = "the configuration names no peer, so the device does not poll";

RoundFacts Published(unsigned stored, unsigned notStored, unsigned queued) {
    RoundFacts facts;
    facts.published = 1;
    facts.stored = stored;
    facts.notStored = notStored;
    facts.queued = queued;
    if (notStored > 0) facts.storeFailure = kLocked;
    return facts;
}

TEST(round_outcome, each_thing_a_round_did_decides_one_outcome_and_reason) {
    struct Case {
        const char* what;
        RoundFacts facts;
        RoundOutcome outcome;
        std::string reason;
        bool fromPlugin;
        bool queued;
    };
    RoundFacts threw;
    threw.returned = false;
    threw.thrown = "bad_alloc";
    threw.published = 1;  // what it published before it threw does not count
    RoundFacts plugin;
    plugin.pluginReason = "connect to 127.0.0.1:1502: Connection refused";
    RoundFacts noPeer;
    noPeer.peer = false;
    RoundFacts left = Published(1, 0, 0);
    left.left = true;
    RoundFacts publishedAndFailed = Published(1, 0, 0);
    publishedAndFailed.pluginReason = "request 9 of 59: timed out";

    const std::vector<Case> cases = {
        {"stored at once", Published(1, 0, 0), RoundOutcome::Completed, "", false, false},
        {"no history answer at all", Published(0, 0, 0), RoundOutcome::Completed, "", false, false},
        {"queued for the writer", Published(0, 0, 1), RoundOutcome::Completed, "", false, true},
        {"not stored at once", Published(0, 1, 0), RoundOutcome::NotStored, kLocked, false, false},
        {"one stored, one not", Published(1, 1, 0), RoundOutcome::NotStored, kLocked, false, false},
        {"not stored and one still queued", Published(0, 1, 1), RoundOutcome::NotStored, kLocked,
         false, false},
        {"a record counts over the plugin's line", publishedAndFailed, RoundOutcome::Completed, "",
         false, false},
        {"the call threw", threw, RoundOutcome::Failed, "RefreshStatus threw: bad_alloc", false,
         false},
        {"the plugin's reason", plugin, RoundOutcome::Failed, plugin.pluginReason, true, false},
        {"nothing and no reason: the busy flag", RoundFacts{}, RoundOutcome::HeldOff,
         kHeldOffByBusy, false, false},
        {"no peer", noPeer, RoundOutcome::HeldOff, kNoPeer, false, false},
        {"a stop left the call", left, RoundOutcome::Unfinished, kLeftUnfinished, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RoundVerdict verdict = DecideRound(c.facts);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.reason, c.reason);
        EXPECT_EQ(verdict.fromPlugin, c.fromPlugin);
        EXPECT_EQ(verdict.queued, c.queued);
        EXPECT_EQ(verdict.Published(),
                  c.outcome == RoundOutcome::Completed || c.outcome == RoundOutcome::NotStored);
    }
}

// The lines of a site's devices, two of them sharing a peer: each device's
// reason is its own last "round failed: " line, told apart by number, not
// only by peer; a line without a prefix is no device's.
TEST(round_failure_lines, a_devices_reason_is_its_own_line_told_apart_by_its_prefix) {
    const std::string peer = "127.0.0.1";
    const std::vector<std::string> lines = {
        "device 1 (127.0.0.1:1502): round failed: connect to 127.0.0.1:1502: Connection refused",
        "device 2 (127.0.0.1:1502): rvSize is 0",
        "device 12 (127.0.0.1:1502): round failed: request 3 of 59 (register 1802, count 31): "
        "Illegal data address",
        "round failed: request 1 of 59 (register 1682, count 44): Connection timed out",
        "device 1 (127.0.0.1:1502): round failed: request 30 of 59 (register 3010, count 1): "
        "Connection timed out",
        "device 4 (no peer): rvSize is 0",
    };
    const struct {
        unsigned number;
        std::uint16_t port;
        std::string reason;
    } cases[] = {
        {1, 1502, "request 30 of 59 (register 3010, count 1): Connection timed out"},
        {12, 1502, "request 3 of 59 (register 1802, count 31): Illegal data address"},
        {2, 1502, ""},
        {1, 1503, ""},
        {3, 1502, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ReasonOfFailedRound(lines, DeviceLogPrefix(c.number, peer, c.port)), c.reason);
    }
}

const auto kEnded = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56));

// One round through the record: the history writer's answers told while
// the round runs, then after it closed; what every reader then sees.
TEST(round_record, the_writers_answers_before_and_after_the_round_amend_the_one_record) {
    struct Case {
        const char* what;
        RoundFacts facts;  // as the round closes: the records stored at once or queued
        std::vector<bool> before;  // the writer's answers while the round ran: stored or not
        std::vector<bool> after;  // and after it closed
        RoundOutcome closed;  // the round's line says
        bool queued;
        RoundOutcome outcome;  // the summary, the page and the metrics say, after every answer
        std::size_t stored, notStored;  // history writes
        std::string reason;  // the last round's
    };
    const std::vector<Case> cases = {
        {"stored at once",
         Published(1, 0, 0),
         {},
         {},
         RoundOutcome::Completed,
         false,
         RoundOutcome::Completed,
         1,
         0,
         ""},
        {"not stored at once",
         Published(0, 1, 0),
         {},
         {},
         RoundOutcome::NotStored,
         false,
         RoundOutcome::NotStored,
         0,
         1,
         kLocked},
        {"queued, stored later",
         Published(0, 0, 1),
         {},
         {true},
         RoundOutcome::Completed,
         true,
         RoundOutcome::Completed,
         1,
         0,
         ""},
        {"queued, not stored later",
         Published(0, 0, 1),
         {},
         {false},
         RoundOutcome::Completed,
         true,
         RoundOutcome::NotStored,
         0,
         1,
         kLocked},
        {"queued, stored before the round closed",
         Published(0, 0, 1),
         {true},
         {},
         RoundOutcome::Completed,
         false,
         RoundOutcome::Completed,
         1,
         0,
         ""},
        {"queued, not stored before the round closed",
         Published(0, 0, 1),
         {false},
         {},
         RoundOutcome::NotStored,
         false,
         RoundOutcome::NotStored,
         0,
         1,
         kLocked},
        {"two queued, both not stored later: amended once",
         Published(0, 0, 2),
         {},
         {false, false},
         RoundOutcome::Completed,
         true,
         RoundOutcome::NotStored,
         0,
         2,
         kLocked},
        {"two queued, one stored early, one not later",
         Published(0, 0, 2),
         {true},
         {false},
         RoundOutcome::Completed,
         true,
         RoundOutcome::NotStored,
         1,
         1,
         kLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoundRecord record;
        record.Open(7);
        for (const bool stored : c.before)
            EXPECT_TRUE(record.Tell(7, stored, stored ? "" : kLocked).early);
        const RoundVerdict verdict = record.Close(7, c.facts, 0.004, kEnded);
        EXPECT_EQ(verdict.outcome, c.closed);
        EXPECT_EQ(verdict.queued, c.queued);
        bool amended = false;
        for (const bool stored : c.after) {
            const RoundRecord::Told told = record.Tell(7, stored, stored ? "" : kLocked);
            EXPECT_FALSE(told.early);
            EXPECT_FALSE(amended && told.amended) << "a round is amended once";
            amended = amended || told.amended;
        }
        EXPECT_EQ(amended, c.closed != c.outcome);

        const RoundHistory history = record.History();
        const RoundTally& tally = history.Tally();
        EXPECT_EQ(tally.Rounds(), 1u);
        EXPECT_EQ(tally.Count(c.outcome), 1u);
        EXPECT_EQ(tally.AllStored(), c.outcome == RoundOutcome::Completed);
        EXPECT_EQ(history.Rounds(c.outcome), 1u);
        ASSERT_EQ(history.Recent().size(), 1u);
        EXPECT_EQ(history.Recent().front().outcome, c.outcome);
        ASSERT_TRUE(history.Last());
        EXPECT_EQ(history.Last()->outcome, c.outcome);
        EXPECT_EQ(history.Last()->reason, c.reason);
        EXPECT_EQ(history.HistoryStored(), c.stored);
        EXPECT_EQ(history.HistoryNotStored(), c.notStored);
        EXPECT_EQ(record.Tally().Text().find("1 round: 1 completed, 0 failed"), 0u)
            << record.Tally().Text();
    }
}

// A round amended after later rounds: the counts follow, the plot's mark of
// that round changes, the last round (another) stays as it was.
TEST(round_record, a_late_answer_amends_its_own_round_not_the_last) {
    RoundRecord record;
    record.Open(1);
    record.Close(1, Published(0, 0, 1), 0.004, kEnded);
    record.Open(2);
    RoundFacts failed;
    failed.pluginReason = "connect: Connection refused";
    record.Close(2, failed, 0.5, kEnded);
    EXPECT_TRUE(record.Tell(1, false, kLocked).amended);
    const RoundHistory history = record.History();
    EXPECT_EQ(history.Rounds(RoundOutcome::NotStored), 1u);
    EXPECT_EQ(history.Rounds(RoundOutcome::Completed), 0u);
    EXPECT_EQ(history.Recent()[0].outcome, RoundOutcome::NotStored);
    EXPECT_EQ(history.Last()->round, 2u);
    EXPECT_EQ(history.Last()->outcome, RoundOutcome::Failed);
    EXPECT_EQ(history.Last()->reason, "connect: Connection refused");
    EXPECT_EQ(history.Tally().Text(),
              "2 rounds: 1 completed, 1 failed, 1 record not stored; round time median 0.252 s, "
              "max 0.500 s");
    // An answer for a record of no round counts as a write, nothing else.
    EXPECT_FALSE(record.Tell(0, false, kLocked).amended);
    EXPECT_EQ(record.History().HistoryNotStored(), 2u);
    EXPECT_EQ(record.Tally().Rounds(), 2u);
}

// A stop during a round: the round counts as started and unfinished, with
// no time; the polling thread's close that may come after changes nothing.
TEST(round_record, a_round_left_by_a_stop_counts_unfinished_once) {
    RoundRecord record;
    record.Open(1);
    record.Close(1, Published(1, 0, 0), 0.004, kEnded);
    EXPECT_EQ(record.Leave(), 0u) << "no round in progress";
    record.Open(2);
    EXPECT_EQ(record.Leave(), 2u);
    EXPECT_EQ(record.Leave(), 0u);
    EXPECT_EQ(record.Close(2, Published(1, 0, 0), 40, kEnded).outcome, RoundOutcome::Unfinished);
    const RoundTally tally = record.Tally();
    EXPECT_EQ(tally.Rounds(), 2u);
    EXPECT_EQ(tally.Unfinished(), 1u);
    EXPECT_EQ(tally.Completed(), 1u);
    EXPECT_FALSE(tally.AllStored());
    EXPECT_EQ(tally.Timed(), 1u);
    EXPECT_EQ(tally.Text(),
              "2 rounds: 1 completed, 0 failed, 1 left unfinished; round time median 0.004 s, "
              "max 0.004 s");
    EXPECT_EQ(record.History().Last()->outcome, RoundOutcome::Unfinished);

    RoundRecord first;
    first.Open(1);
    EXPECT_EQ(first.Leave(), 1u);
    EXPECT_EQ(first.Tally().Text(), "1 round: 0 completed, 0 failed, 1 left unfinished");
}

// The writer's thread tells while the polling thread opens and closes
// rounds: every answer lands once, in the round's facts or as an amendment.
TEST(round_record, answers_from_another_thread_are_each_counted_once) {
    constexpr unsigned long kRounds = 2000;
    RoundRecord record;
    std::vector<unsigned long> queued;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return done || !queued.empty(); });
            if (queued.empty() && done) return;
            const std::vector<unsigned long> batch = std::move(queued);
            queued.clear();
            lock.unlock();
            for (const unsigned long round : batch) record.Tell(round, round % 3 != 0, kLocked);
            lock.lock();
        }
    });
    for (unsigned long round = 1; round <= kRounds; ++round) {
        record.Open(round);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queued.push_back(round);
        }
        wake.notify_one();
        record.Close(round, Published(0, 0, 1), 0.001, kEnded);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    wake.notify_one();
    writer.join();
    const RoundHistory history = record.History();
    const std::size_t notStored = kRounds / 3;
    EXPECT_EQ(history.Tally().Rounds(), kRounds);
    EXPECT_EQ(history.Rounds(RoundOutcome::NotStored), notStored);
    EXPECT_EQ(history.Rounds(RoundOutcome::Completed), kRounds - notStored);
    EXPECT_EQ(history.HistoryNotStored(), notStored);
    EXPECT_EQ(history.HistoryStored(), kRounds - notStored);
}

}  // namespace
}  // namespace vardex::host
