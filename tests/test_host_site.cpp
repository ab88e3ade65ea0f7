// vardex-host with a site of cabinets, end to end against vardex-sim: a
// failing and a slow cabinet holding up no other, a locked history, an old
// single-cabinet history read and extended.
#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/child_process.h"
#include "tests/support/history_database.h"
#include "tests/support/reference_host_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::testing::ChildProcess;
using vardex::testing::Database;
using vardex::testing::Finished;
using vardex::testing::kEmulated;
using vardex::testing::Lines;
using vardex::testing::Only;
using vardex::testing::ReadEvents;
using vardex::testing::RefusingPort;
using vardex::testing::RunToEnd;
using vardex::testing::site_host;
using vardex::testing::WaitFor;

// Two healthy cabinets, one refusing connections and one whose peer drips
// its answers, polled by two threads: the healthy ones are polled on time
// round after round, each event and history row names its cabinet, the
// refusing one says its own reason; SIGTERM while the dripping round runs
// ends everything at once, long before that round could end (38 s).
TEST_F(site_host, a_failing_and_a_slow_cabinet_hold_up_no_other_and_a_stop_ends_them_all) {
    std::unique_ptr<ChildProcess> healthy;
    std::unique_ptr<ChildProcess> dripping;
    const std::vector<int> ports = StartSite(healthy, 2);
    const std::vector<int> slow = StartSite(dripping, 1, {"--fault", "slow-at=1"});
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_EQ(slow.size(), 1u);
    const RefusingPort refusing;
    WriteSite({{"row-a", ports[0], "a"},
               {"row-b", ports[1], "b"},
               {"row-c", refusing.Port(), "c"},
               {"row-d", slow[0], "d"}});
    const std::string events = work_.File("site.jsonl");
    const std::string history = work_.File("site.db");
    ChildProcess host(SiteHostArgs({"--threads", "2", "--interval", "1", "--events", events,
                                    "--no-records", "--history", history}));
    // Four rounds of each healthy cabinet while row-d's first round drips.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string errors = host.Errors();
            return errors.find("row-a: round 4 completed") != std::string::npos &&
                   errors.find("row-b: round 4 completed") != std::string::npos;
        },
        20s))
        << host.Errors();
    // Row-d's first round must still be running here, while both healthy cabinets have finished
    // four rounds, so they advanced without waiting for it.
    EXPECT_EQ(host.Errors().find("row-d: round 1 completed"), std::string::npos);
    // The stop is timed from just before the signal to the host's exit; an emulated build gets 3 s
    // instead of 1 s.
    const auto signalled = Clock::now();
    host.Signal(SIGTERM);
    const int status = host.Wait(30s);
    const auto took = Clock::now() - signalled;
    EXPECT_LT(took, kEmulated ? 3s : 1s) << std::chrono::duration<double>(took).count() << " s";
    // The host exits with status 1 because row-c never completed a round, even though the others
    // did.
    EXPECT_EQ(status, 1) << "row-c failed every round";
    const std::string errors = host.Errors();
    // Row-d's summary names the signal and the step it was in, and reports its first round as
    // unfinished rather than failed.
    EXPECT_NE(errors.find("vardex-host: row-d: summary: stopped by SIGTERM during RefreshStatus: "
                          "round 1 left unfinished"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("vardex-host: row-c: round 1 failed after "), std::string::npos);
    // The refusal reason carries the refusing port, so it can only come from row-c.
    EXPECT_NE(errors.find("connect to 127.0.0.1:" + std::to_string(refusing.Port()) +
                          ": Connection refused"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("vardex-host: site summary: 4 cabinets, 2 threads; "), std::string::npos)
        << errors;

    const std::vector<Json::Value> all = ReadEvents(events);
    // The one site-wide event has no cabinet. Every other event must carry the cabinet's name as a
    // string.
    for (const Json::Value& event : all)
        if (event["event"] != "site") {
            EXPECT_TRUE(event["cabinet"].isString()) << event;
        }
    Database db(history);
    for (const std::string name : {"row-a", "row-b"}) {
        SCOPED_TRACE(name);
        const std::vector<Json::Value> own = Of(all, name);
        const std::vector<Json::Value> summary = Only(own, "summary");
        ASSERT_EQ(summary.size(), 1u);
        // At least 4, because more rounds may complete between the wait above and the signal.
        EXPECT_GE(summary[0]["completed"].asUInt(), 4u);
        EXPECT_EQ(summary[0]["failed"], 0);
        EXPECT_EQ(summary[0]["late"], 0) << "a failing and a slow cabinet held this one up";
        // Every round a healthy cabinet began started on time, so no round was late or missed.
        EXPECT_EQ(summary[0]["onTime"], summary[0]["rounds"]);
        // Each completed round publishes exactly once.
        EXPECT_EQ(Only(own, "publish").size(), summary[0]["completed"].asUInt());
        // Each completed round left one history row under this cabinet's name. Nothing completed
        // was lost at the stop.
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = '" + name + "'"),
                  summary[0]["completed"].asInt64());
    }
    // Row-c failed every round, so it published nothing.
    EXPECT_TRUE(Only(Of(all, "row-c"), "publish").empty());
    // Each refresh of row-c gives a reason that names its refusing port.
    for (const Json::Value& refresh : Only(Of(all, "row-c"), "refresh"))
        EXPECT_NE(refresh["reason"].asString().find(std::to_string(refusing.Port())),
                  std::string::npos)
            << refresh;
    // Row-d never finished its round, so it published nothing.
    EXPECT_TRUE(Only(Of(all, "row-d"), "publish").empty());
    // Only the two healthy cabinets wrote rows. No row is unnamed, from row-c, or from the
    // unfinished row-d.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL OR cabinet NOT IN "
                      "('row-a', 'row-b')"),
              0);
    const std::vector<Json::Value> site = Only(all, "site");
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0]["cabinets"], 4);
    EXPECT_EQ(site[0]["threads"], 2);
    // The simulators are stopped only after the host has gone, so that they serve it to the end.
    dripping->Signal(SIGTERM);
    dripping->Wait(20s);
    healthy->Signal(SIGTERM);
    healthy->Wait(20s);
}

// A history written by a host of one cabinet before cabinets had names:
// read as it is, then extended with the column and the site's rows, each
// cabinet restoring its own newest row.
// Another process holding the history locked for longer than the interval
// holds up no round: the records wait for it, then all go in, each said
// stored once it is; what the database never takes is not stored.
TEST_F(site_host, a_locked_history_holds_up_no_round_and_loses_no_record) {
    std::unique_ptr<ChildProcess> sim;
    const std::vector<int> ports = StartSite(sim, 2);
    ASSERT_EQ(ports.size(), 2u);
    WriteSite({{"row-a", ports[0], "a"}, {"row-b", ports[1], "b"}});
    const std::string history = work_.File("site.db");
    const std::string events = work_.File("site.jsonl");
    // Five rounds at a 1 s interval for each of two cabinets: ten records expected in all.
    ChildProcess host(SiteHostArgs({"--rounds", "5", "--interval", "1", "--history", history,
                                    "--events", events, "--no-records"}));
    // True once both cabinets have logged the given round as completed, checked within 20 s.
    const auto reached = [&](const std::string& round) {
        return WaitFor(
            [&] {
                const std::string errors = host.Errors();
                return errors.find("row-a: round " + round + " completed") != std::string::npos &&
                       errors.find("row-b: round " + round + " completed") != std::string::npos;
            },
            20s);
    };
    // The lock is taken only after round 1, so the history and its records table already exist for
    // the count below.
    ASSERT_TRUE(reached("1")) << host.Errors();
    Database other(history);
    // BEGIN IMMEDIATE holds SQLite's write lock. The host's inserts must wait, while this
    // connection can still read.
    other.Exec("BEGIN IMMEDIATE");
    // Rows committed before the lock. This is the baseline the host cannot change while the lock
    // is held.
    const long long before = other.Exec("SELECT COUNT(*) FROM records");
    // Three rounds of each while the lock is held: well past the interval.
    ASSERT_TRUE(reached("4")) << host.Errors();
    // Nothing reached the database while it was locked, yet rounds 2 to 4 completed. The records
    // waited in the queue instead of holding up the rounds.
    EXPECT_EQ(other.Exec("SELECT COUNT(*) FROM records"), before);
    // Releasing the lock lets the queued records go in before the host exits.
    other.Exec("ROLLBACK");
    EXPECT_EQ(host.Wait(30s), 0) << host.Errors();
    const std::string errors = host.Errors();
    EXPECT_NE(errors.find("row-a: round 1 completed in "), std::string::npos) << errors;
    EXPECT_NE(errors.find(": record published and queued for the history, "), std::string::npos)
        << errors;
    // Ten records come from 2 cabinets × 5 rounds, all stored after the lock was released.
    EXPECT_NE(errors.find("; history: 10 records stored in "), std::string::npos) << errors;
    const std::vector<Json::Value> all = ReadEvents(events);
    for (const std::string name : {"row-a", "row-b"}) {
        SCOPED_TRACE(name);
        const std::vector<Json::Value> own = Of(all, name);
        const std::vector<Json::Value> summary = Only(own, "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(summary[0]["completed"], 5);
        EXPECT_EQ(summary[0]["notStored"], 0);
        EXPECT_EQ(summary[0]["late"], 0) << "the locked history held a round up";
        const std::vector<Json::Value> stored = Only(own, "history");
        ASSERT_EQ(stored.size(), 5u);
        // Every one of the five history events reports its record as stored.
        for (const Json::Value& event : stored) EXPECT_EQ(event["stored"], true) << event;
        // The first round's record was queued rather than written at once.
        EXPECT_EQ(Only(own, "refresh")[0]["queued"], true);
        // Read on the same connection after the rollback, so it sees the host's commits.
        EXPECT_EQ(other.Exec("SELECT COUNT(*) FROM records WHERE cabinet = '" + name + "'"), 5);
    }
    const std::vector<Json::Value> site = Only(all, "site");
    ASSERT_EQ(site.size(), 1u);
    // The site-wide count agrees with the per-cabinet ones: 5 + 5. No record was turned away by a
    // full queue.
    EXPECT_EQ(site[0]["historyStored"], 10);
    EXPECT_EQ(site[0]["historyQueueFull"], 0);
    sim->Signal(SIGTERM);
    sim->Wait(20s);
}

TEST_F(site_host, an_old_single_cabinet_history_is_read_and_extended) {
    const std::string history = work_.File("old.db");
    std::vector<unsigned char> record(vardex::kRecordSize, 0);
    {
        Database db(history);
        // The table is created with no cabinet column, as a single-cabinet host would have left
        // it.
        db.Exec(
            "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL,"
            " data_id INTEGER NOT NULL, record BLOB NOT NULL)");
        // One stored row whose record is kRecordSize zero bytes.
        db.Exec(
            "INSERT INTO records (time, data_id, record) VALUES ('2026-01-02T03:04:05', 5156,"
            " zeroblob(" +
            std::to_string(vardex::kRecordSize) + "))");
    }
    const Finished old = RunToEnd({VARDEX_HOST_PATH, "--history", history, "--read-history",
                                   "--show", "registers", "--format", "csv"});
    EXPECT_EQ(old.status, 0) << old.errors;
    // The CSV header starts with time. A history without the cabinet column is read without one.
    EXPECT_EQ(old.output.substr(0, 5), "time,") << "a history of one cabinet: no cabinet column";

    std::unique_ptr<ChildProcess> sim;
    const std::vector<int> ports = StartSite(sim, 2);
    ASSERT_EQ(ports.size(), 2u);
    WriteSite({{"row-a", ports[0], "a"}, {"row-b", ports[1], "b"}});
    // Two rounds into the old file at interval 0 must add the cabinet column and keep the old row.
    const Finished first =
        RunToEnd(SiteHostArgs({"--rounds", "2", "--interval", "0", "--history", history}));
    EXPECT_EQ(first.status, 0) << first.errors;
    {
        Database db(history);
        // The old row stays, with NULL as its cabinet. Each site cabinet adds its two rounds: 1 +
        // 2 + 2 rows.
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL"), 1);
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = 'row-a'"), 2);
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = 'row-b'"), 2);
    }
    // Reads the alarms of row-b's rows only.
    const Finished onlyB = RunToEnd({VARDEX_HOST_PATH, "--history", history, "--read-history",
                                     "--show", "alarms", "--format", "csv", "--cabinet", "row-b"});
    EXPECT_EQ(onlyB.status, 0) << onlyB.errors;
    const std::vector<std::string> rows = Lines(onlyB.output);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].substr(0, 13), "cabinet,time,");
    // One header line, plus one line per alarm point for each of row-b's two records: 1 + 2 ×
    // kAlarmPointCount.
    EXPECT_EQ(rows.size(), 1 + 2 * vardex::kAlarmPointCount);
    // Every data line starts with row-b's name, so the filter let no other cabinet's or old row
    // through.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].substr(0, 6), "row-b,");

    const std::string events = work_.File("restore.jsonl");
    // A restoring run of one round. Each cabinet must find its own newest row, not the other's or
    // the unnamed one.
    const Finished restored = RunToEnd(SiteHostArgs(
        {"--rounds", "1", "--history", history, "--restore", "--events", events, "--no-records"}));
    EXPECT_EQ(restored.status, 0) << restored.errors;
    for (const std::string name : {"row-a", "row-b"}) {
        const std::vector<Json::Value> cache = Only(Of(ReadEvents(events), name), "cache");
        // Exactly one cache event per cabinet, and its result must be 1.
        ASSERT_EQ(cache.size(), 1u) << name;
        EXPECT_EQ(cache[0]["result"], 1);
    }
    // The one cabinet of a --config host still finds its own row, NULL.
    WriteConfig(std::to_string(ports[0]));
    const Finished single = RunToEnd(Host({"--rounds", "1", "--history", history, "--restore"}));
    // The single host logs its rounds without a cabinet prefix.
    EXPECT_EQ(single.status, 0) << single.errors;
    EXPECT_NE(single.errors.find("vardex-host: round 1 completed"), std::string::npos)
        << single.errors;
    Database db(history);
    // The old row, the restored record stored again, and the round's.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL"), 3);
    // The simulator was shared by every run above and is stopped last.
    sim->Signal(SIGTERM);
    sim->Wait(20s);
}

}  // namespace
