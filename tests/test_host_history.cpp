// vardex-host's history, end to end against vardex-sim: kept across a
// restart, read back as tables over a time range, and a database another
// reader holds.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/child_process.h"
#include "tests/support/history_database.h"
#include "tests/support/reference_host_fixture.h"
#include "tools/host/history/history_store.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Count;
using vardex::testing::Database;
using vardex::testing::Finished;
using vardex::testing::Lines;
using vardex::testing::Only;
using vardex::testing::ReadEvents;
using vardex::testing::reference_host;
using vardex::testing::RunToEnd;
using vardex::testing::WaitFor;
using vardex::testing::WithoutStamp;

// Runs vardex-host as a child process against vardex-sim through the reference_host fixture, then
// checks its SQLite history from outside: by the host's JSON-lines events, its standard error and
// direct SQL through Database. The first test stores records over two runs and restores the newest
// in a third. The second writes records straight through HistoryStore, moves their time stamps by
// SQL and reads them back with --read-history case by case, then checks refused command lines. The
// third holds a read transaction open while the host stores, then makes every insert fail through
// a trigger.
TEST_F(reference_host, history_survives_a_restart_and_restores_the_newest_record) {
    // Register 2702 starts at 7, so both records of the first run carry 7; the 9 set below is what
    // tells the second run's record apart.
    StartSimulator({"--set", "2702=7"});
    const std::string history = work_.File("history.db");
    const std::string first = work_.File("first.jsonl");
    ASSERT_EQ(RunToEnd(Host({"--rounds", "2", "--interval", "0", "--history", history, "--events",
                             first}))
                  .status,
              0);
    // The simulator takes commands on standard input; waiting for its echo of the new value keeps
    // the second run from polling the old one.
    sim_->WriteInput("set 2702 9\n");
    ASSERT_FALSE(sim_->WaitForLine("register 2702 = 9", 5s).empty());
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--interval", "0", "--history", history})).status, 0);

    // The second run stored the newer record: a third run without a peer
    // restores exactly that one and publishes it once.
    WriteConfig("");
    const std::string third = work_.File("third.jsonl");
    // Zero rounds run no polling, so the cache and publish events checked below can come only from
    // --restore.
    const Finished restored =
        RunToEnd(Host({"--rounds", "0", "--history", history, "--restore", "--events", third}));
    ASSERT_EQ(restored.status, 0) << restored.errors;
    const auto events = ReadEvents(third);
    const auto cache = Only(events, "cache");
    ASSERT_EQ(cache.size(), 1u);
    // 3601 is the record length in bytes, the same length the next test passes to
    // HistoryStore::Save.
    EXPECT_EQ(cache[0]["length"], 3601);
    EXPECT_EQ(cache[0]["result"], 1);
    const auto published = Only(events, "publish");
    ASSERT_EQ(published.size(), 1u);
    // Register 2702 at offset 4 + 2 * 1020 = 2044.
    EXPECT_EQ(published[0]["record"].asString().substr(2 * 2044, 4), "0900");
    const auto firstRun = Only(ReadEvents(first), "history");
    ASSERT_EQ(firstRun.size(), 2u);
    // Without the stamps only content is compared: the restored record differs from the first
    // run's newest, so it came from the second run.
    EXPECT_NE(WithoutStamp(published[0]), WithoutStamp(firstRun[1]));
}

// --read-history reads the stored records back, without polling and without
// byte arithmetic: over a range of local time, as the --show tables, rows of
// the configuration's data id only; a row that holds no record is named.
TEST_F(reference_host, read_history_shows_stored_records_as_tables_over_a_time_range) {
    const std::string history = work_.File("history.db");
    {
        // The store goes out of scope at the end of this block, before Database and the host open
        // the same file.
        vardex::host::HistoryStore store(history);
        // Builds a zeroed record with only the low byte at the register's offset set; record(1695,
        // 1) gives the one raised alarm, record(1682, 7) the value 7 the CSV case expects.
        const auto record = [](std::uint16_t reg, std::uint16_t value) {
            std::vector<unsigned char> bytes(vardex::kRecordSize, 0);
            bytes[vardex::RecordOffset(reg)] = static_cast<unsigned char>(value);
            return bytes;
        };
        const std::vector<unsigned char> raised = record(1695, 1);
        const std::vector<unsigned char> other = record(1682, 7);
        // Five zero bytes, far short of a record; Save still stores them, and the reader later
        // reports this row as holding no record (5 bytes).
        const unsigned char cut[5] = {};
        // The UPDATEs below take these rows to be ids 1 to 4 in this order: ids 1, 2 and 4 under
        // data id 5156, id 3 under 5157.
        ASSERT_TRUE(store.Save(5156, "", raised.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5156, "", other.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5157, "", raised.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5156, "", cut, sizeof cut).stored);
    }
    Database db(history);
    // Fixed local times make the ranges exact: row 1 on the first day, rows 2 and 3 on the second,
    // row 4 at the very start of the third.
    db.Exec(
        "UPDATE records SET time = '2026-01-01T10:00:00' WHERE id = 1;"
        "UPDATE records SET time = '2026-01-02T10:00:00' WHERE id = 2;"
        "UPDATE records SET time = '2026-01-02T11:00:00' WHERE id = 3;"
        "UPDATE records SET time = '2026-01-03T00:00:00' WHERE id = 4");

    const std::vector<std::string> read = {VARDEX_HOST_PATH, "--history", history,
                                           "--read-history"};
    const std::vector<std::string> withConfig = {"--config", work_.File("config.json"), "--workdir",
                                                 work_.Path()};
    // With a configuration only data id 5156 counts: one day keeps row 2 (a header plus a row per
    // register), up to the second day's end keeps rows 1 and 2 (a row per alarm point each), one
    // hour keeps row 1; without one rows 2 to 4 count, row 4 is left out and the status is 1.
    const struct {
        const char* name;
        bool config;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // standard output, whole, or its first lines
        std::size_t lineCount;
        std::string errors;
    } cases[] = {
        {"registers of one day as CSV",
         true,
         {"--show", "registers", "--format", "csv", "--from", "2026-01-02", "--to", "2026-01-02"},
         0,
         {"time,register,value", "2026-01-02T10:00:00,1682,7", "2026-01-02T10:00:00,1683,0"},
         1 + vardex::kRegisterCount,
         "vardex-host: 1 stored record of " + history +
             " (data id 5156) from 2026-01-02 to 2026-01-02\n"},
        {"alarms as CSV with the signal file's ids",
         true,
         {"--show", "alarms", "--format", "csv", "--to", "2026-01-02T23:59"},
         0,
         {"time,register,name,state,signal_id",
          "2026-01-01T10:00:00,1695,列头柜#空调 第一主路U1上限,raised,0101001",
          "2026-01-01T10:00:00,1696,列头柜#空调 第一主路U1下限,clear,"},
         1 + 2 * vardex::kAlarmPointCount,
         "vardex-host: 2 stored records of " + history + " (data id 5156) to 2026-01-02T23:59\n"},
        {"alarms as text within the hour",
         true,
         {"--show", "alarms", "--from", "2026-01-01 09:00", "--to", "2026-01-01 10"},
         0,
         {"stored 2026-01-01T10:00:00: 570 alarm points, 1 raised, 2 configured"},
         2 + vardex::kAlarmPointCount,
         ""},
        {"without a configuration every data id",
         false,
         {"--show", "alarms", "--format", "csv", "--from", "2026-01-02"},
         1,
         {"time,register,name,state,signal_id"},
         1 + 2 * vardex::kAlarmPointCount,
         "vardex-host: row 4 stored 2026-01-03T00:00:00 holds no record (5 bytes); left out\n"
         "vardex-host: 2 stored records of " +
             history + " from 2026-01-02; 1 row(s) left out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = read;
        if (c.config) argv.insert(argv.end(), withConfig.begin(), withConfig.end());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = RunToEnd(argv);
        EXPECT_EQ(run.status, c.status) << run.errors;
        const std::vector<std::string> lines = Lines(run.output);
        EXPECT_EQ(lines.size(), c.lineCount);
        // Only the listed lines are compared and never past the output's end; a short output fails
        // on the line count above instead.
        for (std::size_t i = 0; i < c.lines.size() && i < lines.size(); ++i)
            EXPECT_EQ(lines[i], c.lines[i]);
        if (!c.errors.empty()) {
            EXPECT_EQ(run.errors, c.errors);
        }
    }
    // The history is read, never written.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records"), 4);

    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } refused[] = {
        {{VARDEX_HOST_PATH, "--read-history", "--show", "alarms"},
         2,
         "--read-history needs --history FILE"},
        {{VARDEX_HOST_PATH, "--history", history, "--read-history"}, 2, "needs --show alarms"},
        {{VARDEX_HOST_PATH, "--history", work_.File("none.db"), "--read-history", "--show",
          "alarms"},
         2,
         "none.db: cannot open"},
        {{VARDEX_HOST_PATH, "--history", history, "--read-history", "--show", "alarms", "--from",
          "2026-13-01"},
         2,
         "--from takes a local time"},
        {{VARDEX_HOST_PATH, "--history", history, "--read-history", "--show", "alarms", "--rounds",
          "1"},
         2,
         "--read-history polls nothing"},
        {{VARDEX_HOST_PATH, "--config", work_.File("config.json"), "--from", "2026-01-01"},
         2,
         "--from and --to need --read-history"},
    };
    for (const auto& c : refused) {
        const Finished run = RunToEnd(c.args);
        EXPECT_EQ(run.status, c.status) << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << c.says << "\n" << run.errors;
        EXPECT_TRUE(run.output.empty()) << run.output;
    }
}

// A reader holding the history database (sqlite3 on the command line) makes
// the store wait, and no record is lost; a store that fails is said, never
// "stored".
TEST_F(reference_host, history_waits_for_a_reader_and_never_claims_a_record_it_could_not_store) {
    StartSimulator();
    const std::string history = work_.File("history.db");
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(
        Host({"--rounds", "3", "--interval", "1", "--history", history, "--events", events}));
    // The first record must be stored before the reader starts, leaving rounds 2 and 3 to meet the
    // held transaction.
    ASSERT_TRUE(WaitFor([&] { return Only(ReadEvents(events), "history").size() == 1; }))
        << host.Errors();
    {
        Database reader(history);
        // BEGIN plus a SELECT opens a read transaction on a second connection, kept until the
        // COMMIT below.
        reader.Exec("BEGIN; SELECT COUNT(*) FROM records;");
        // Round 2 has published, so its store is waiting for the lock now.
        ASSERT_TRUE(WaitFor([&] { return Only(ReadEvents(events), "publish").size() == 2; }))
            << host.Errors();
        // Two seconds after round 2 published there is still one history event: the store is held,
        // not merely late.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(Only(ReadEvents(events), "history").size(), 1u)
            << "the store waits while the reader holds the lock";
        reader.Exec("COMMIT;");
    }
    ASSERT_EQ(host.Wait(60s), 0) << host.Errors();
    // Three rows, three "published and stored" lines and every history event stored: no record was
    // lost to the wait.
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records;"), 3);
    EXPECT_EQ(Count(host.Errors(), ": record published and stored, "), 3u) << host.Errors();
    for (const Json::Value& stored : Only(ReadEvents(events), "history"))
        EXPECT_EQ(stored["stored"], true);

    // The trigger aborts every insert on records with a message the host is expected to repeat in
    // its reason.
    Database(history).Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'refused by the "
        "test'); END;");
    const std::string refused = work_.File("refused.jsonl");
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--history", history, "--events", refused}));
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("round 1 completed in "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(": record published but NOT stored (history " + history +
                              ": cannot store the record: refused by the test), "),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.errors.find("and stored"), std::string::npos) << run.errors;
    const auto all = ReadEvents(refused);
    ASSERT_EQ(Only(all, "history").size(), 1u);
    EXPECT_EQ(Only(all, "history")[0]["stored"], false);
    EXPECT_NE(Only(all, "history")[0]["reason"].asString().find("refused by the test"),
              std::string::npos);
    // The refresh and summary events carry the failure too, counting one record not stored.
    EXPECT_EQ(Only(all, "refresh")[0]["stored"], false);
    EXPECT_EQ(Only(all, "summary")[0]["notStored"], 1);
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records;"), 3);
}

}  // namespace
