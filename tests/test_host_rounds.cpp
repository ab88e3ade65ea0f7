// vardex-host's rounds, end to end against vardex-sim: cached records and
// control commands before the first round, what each failed round says and
// the exit status, restoring a record, a slow round showing itself.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/register_map.h"
#include "tests/support/child_process.h"
#include "tests/support/history_database.h"
#include "tests/support/reference_host_fixture.h"
#include "tests/support/whole_file.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Count;
using vardex::testing::Database;
using vardex::testing::Finished;
using vardex::testing::kSignalFile;
using vardex::testing::Lines;
using vardex::testing::Names;
using vardex::testing::Only;
using vardex::testing::ReadEvents;
using vardex::testing::reference_host;
using vardex::testing::RefusingPort;
using vardex::testing::RunToEnd;
using vardex::testing::UnansweredPort;
using vardex::testing::WaitFor;
using vardex::testing::WriteWholeFile;

// Two runs. The first has no simulator yet and only loads a cached record one byte short. The
// second, against the simulator, loads a good record and sends four control commands before any
// round.
TEST_F(reference_host, cache_file_and_control_commands_run_before_the_first_round) {
    // A zero-filled record with byte 4 set to 0x2a, so the publish event can show it was this
    // record. In hex, byte 4 is characters 8 and 9, which the check below reads back as "2a".
    std::string record(vardex::kRecordSize, '\0');
    record[4] = 0x2a;
    WriteWholeFile(work_.File("good.bin"), record);
    // 3600 bytes, one less than the 3601 a record must be, so the device refuses it.
    WriteWholeFile(work_.File("short.bin"), record.substr(0, 3600));
    const std::string events = work_.File("events.jsonl");

    // With --rounds 0 nothing is polled, so the run ends after the cache load; the refusal alone
    // sets status 1.
    const Finished refused =
        RunToEnd(Host({"--rounds", "0", "--cache", work_.File("short.bin"), "--events", events}));
    EXPECT_EQ(refused.status, 1) << "a cached record the device refused";
    EXPECT_EQ(
        Count(refused.errors, "vardex-host: the device refused the cached record from " +
                                  work_.File("short.bin") + " (3600 bytes; a record is 3601)"),
        1u)
        << refused.errors;
    // No publish, reset or batch events follow the refused cache, so nothing of the short record
    // went further than the cache event.
    EXPECT_EQ(Names(ReadEvents(events)),
              (std::vector<std::string>{"init", "init_setting", "cache", "summary"}));
    EXPECT_EQ(Only(ReadEvents(events), "cache")[0]["result"], 0);

    // From here on the config names the simulator as peer, so the round below has something to
    // poll.
    StartSimulator();
    const std::string second = work_.File("second.jsonl");
    // The four controls are: 310 with an empty object, 310 with text that is not JSON, 7 with no
    // argument, and 320, which holds polling off.
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--interval", "0", "--cache", work_.File("good.bin"),
                       "--control", "310={}", "--control", "310=abc", "--control",
                       "7=", "--control", "320={\"signal_id\": \"x\"}", "--events", second}));
    const auto all = ReadEvents(second);
    const auto names = Names(all);
    // The order pins the cached record's whole path (publish, reset, checks, batch, history)
    // before the cache event. Each control comes after it and before the refresh. The second 310
    // control has no ioctl event in front of it, unlike the other three.
    const std::vector<std::string> expected = {
        "init",  "init_setting", "publish", "reset",   "check_bool", "check_bool",
        "batch", "history",      "cache",   "ioctl",   "control",    "control",
        "ioctl", "control",      "ioctl",   "control", "refresh",    "summary"};
    ASSERT_EQ(names, expected);
    // Characters 8 and 9 are byte 4 of the published record, the 0x2a set above.
    EXPECT_EQ(Only(all, "publish")[0]["record"].asString().substr(8, 2), "2a");
    const auto controls = Only(all, "control");
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0]["result"], 0);
    // The 310 control whose argument is "abc" returns -1, while the one with "{}" returned 0.
    EXPECT_EQ(controls[1]["result"], -1);
    // Code 7 with an empty argument hands back 4 bytes, all 0xff.
    EXPECT_EQ(controls[2]["outReturned"], 4);
    EXPECT_EQ(controls[2]["out"], "ffffffff");
    EXPECT_EQ(controls[3]["code"], 320);
    // 320 holds polling off: the cache load just completed a round, so the
    // first poll does nothing, and says so.
    EXPECT_EQ(Only(all, "publish").size(), 1u);
    // The refresh event marks the round not completed, which is why the run's status is 1 even
    // though nothing failed.
    EXPECT_EQ(Only(all, "refresh")[0]["completed"], false);
    EXPECT_NE(run.errors.find(
                  "round 1 held off: the plugin polled nothing and gave no reason: its busy flag"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(run.status, 1) << "a round that polled nothing did not complete";
}

// Every way a round can end, through the real programs: the round line
// says why, the summary comes last, and the exit status is 0 only when
// every round completed.
TEST_F(reference_host, each_failure_says_why_in_its_round_line_and_sets_the_exit_status) {
    // A port that refuses connections. Its number appears both in the config and in the expected
    // connect message.
    const RefusingPort refusing;
    const std::string port = std::to_string(refusing.Port());
    // The AI section holds only a comment line, so InitSetting fails with "No such node (AI)"
    // while the ALARM section still loads.
    const std::string commentOnlyAi =
        "[AI]\n; analog signals to come\n[ALARM]\n空调#3 告警_风机12故障=0604039\n";
    const UnansweredPort unanswered;
    // Peer picks how the case gets its config: the simulator, a refusing port, a port that never
    // answers, or an empty address.
    enum Peer { Simulator, Refused, Unanswered, NoPeer };
    // status is the expected exit status. roundLines is how many "vardex-host: round " lines
    // appear. says lists substrings that must each appear somewhere in standard error.
    const struct {
        const char* name;
        Peer peer;
        std::vector<std::string> simulator;
        std::string signalFile;
        std::vector<std::string> host;
        int status;
        std::size_t roundLines;
        std::vector<std::string> says;
    } cases[] = {
        {"completed", Simulator, {}, kSignalFile, {}, 0, 1, {"round 1 completed in "}},
        {"refused",
         Refused,
         {},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 failed after ", ": connect to 127.0.0.1:" + port + ": Connection refused"}},
        {"connect unanswered",
         Unanswered,
         {},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 failed after ", ": connect to 127.0.0.1:" + std::to_string(unanswered.Port()) +
                                       ": timed out, the peer did not answer the connection "
                                       "request (Operation now in progress)"}},
        {"exception at request 5",
         Simulator,
         {"--fault", "exception-at=5"},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 failed after ",
          ": request 5 of 59 (register 1909, count 125): Illegal data address"}},
        {"closed at request 30",
         Simulator,
         {"--fault", "close-at=30"},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 failed after ",
          ": request 30 of 59 (register 3010, count 1): the peer closed the connection "
          "(Connection reset by peer)"}},
        {"no answer",
         Simulator,
         {"--fault", "stall-at=1"},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 failed after ",
          ": request 1 of 59 (register 1682, count 44): Connection timed out"}},
        {"no peer",
         NoPeer,
         {},
         kSignalFile,
         {},
         1,
         1,
         {"round 1 held off: the configuration names no peer, so the device does not poll"}},
        {"InitSetting throws",
         Simulator,
         {},
         commentOnlyAi,
         {},
         1,
         0,
         {"vardex-host: InitSetting failed: No such node (AI)",
          "signal file ./ini/5156.ini, which does not load",
          "vardex-host: stopping: the device's settings did not load"}},
        {"InitSetting throws, --keep-going",
         Simulator,
         {},
         commentOnlyAi,
         {"--keep-going"},
         1,
         1,
         {"vardex-host: InitSetting failed: No such node (AI)", "round 1 completed in "}},
        {"events cannot be written",
         Simulator,
         {},
         kSignalFile,
         {"--events", "/dev/full"},
         1,
         0,
         {"vardex-host: cannot write events to /dev/full: No space left on device; stopping"}},
        {"plugin lines cannot be written",
         Simulator,
         {},
         kSignalFile,
         {"--plugin-log", "/dev/full"},
         1,
         0,
         {"vardex-host: cannot write the plugin's lines to /dev/full: No space left on device; "
          "stopping"}},
    };
    // Each case rewrites the signal file and the config, so nothing carries over from the case
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(work_.File("ini/5156.ini"), c.signalFile);
        // Only simulator cases start one; the others write a config naming their port, or "" for
        // no peer at all.
        if (c.peer == Simulator)
            StartSimulator(c.simulator);
        else
            WriteConfig(c.peer == Refused      ? port
                        : c.peer == Unanswered ? std::to_string(unanswered.Port())
                                               : "");
        std::vector<std::string> args = {"--rounds", "1", "--interval", "0"};
        args.insert(args.end(), c.host.begin(), c.host.end());
        const Finished run = RunToEnd(Host(args));
        // Stops this case's simulator before the next case starts its own.
        StopSimulator();

        EXPECT_EQ(run.status, c.status) << run.errors;
        for (const std::string& part : c.says)
            EXPECT_NE(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
        // 0 for the cases that stop before any round: InitSetting failing without --keep-going,
        // and an events or plugin-log file that cannot be written.
        EXPECT_EQ(Count(run.errors, "vardex-host: round "), c.roundLines) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_FALSE(lines.empty());
        // Even a run that stops early, such as /dev/full, ends with its summary line.
        EXPECT_EQ(lines.back().rfind("vardex-host: summary: ", 0), 0u)
            << "the summary comes last:\n"
            << run.errors;
        // Events go to standard output only when --events is "-", which no case passes.
        EXPECT_TRUE(run.output.empty())
            << "nothing on standard output without --events -: " << run.output;
    }
}

// --restore takes the newest record of the device's own data id from a
// history that hosts of other devices share; a record the device refuses,
// or a row that holds no bytes, is said and fails the run.
TEST_F(reference_host, restore_takes_its_own_data_id_and_a_refused_record_fails_the_run) {
    // Register 2702 is set to 7 so the restored record can be told apart from an all-zero one.
    StartSimulator({"--set", "2702=7"});
    const std::string history = work_.File("history.db");
    // This one polled round stores a record of data id 5156 in the history.
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--history", history})).status, 0);
    StopSimulator();
    // An empty peer address, so the restore run below has only the history to draw on.
    WriteConfig("");
    // Another device's newer record, all zero.
    Database(history).Exec(
        "INSERT INTO records (time, data_id, record) VALUES ('2026-12-13T09:00:00', 5157, "
        "zeroblob(3601));");
    const std::string events = work_.File("restore.jsonl");
    const Finished restored =
        RunToEnd(Host({"--rounds", "0", "--history", history, "--restore", "--events", events}));
    // --rounds 0 with a record restored and accepted is a run with no failure, so the status is 0.
    ASSERT_EQ(restored.status, 0) << restored.errors;
    const auto published = Only(ReadEvents(events), "publish");
    ASSERT_EQ(published.size(), 1u);
    // 5156, not the newer 5157 row, so the restore filters by the device's own data id.
    EXPECT_EQ(published[0]["dataId"], 5156);
    // Register 2702 at offset 4 + 2 * 1020 = 2044.
    EXPECT_EQ(published[0]["record"].asString().substr(2 * 2044, 4), "0700");

    // A history whose table lets rows hold anything.
    const std::string loose = work_.File("loose.db");
    // The record column has no constraint, so NULL, text and short blobs can all be inserted as
    // the cases below need.
    Database(loose).Exec(
        "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT, data_id INTEGER, "
        "record BLOB);");
    WriteWholeFile(work_.File("five.bin"), "12345");
    const struct {
        const char* name;
        std::string row;  // the newest row of data id 5156, as SQL; empty: none
        std::vector<std::string> host;
        int status;
        std::string says;
    } cases[] = {
        {"a cached record of 5 bytes",
         "",
         {"--cache", work_.File("five.bin")},
         1,
         "vardex-host: the device refused the cached record from " + work_.File("five.bin") +
             " (5 bytes; a record is 3601)"},
        {"a stored record of 5 bytes",
         "x'3132333435'",
         {"--history", loose, "--restore"},
         1,
         "vardex-host: the device refused the record restored from row 1 of " + loose +
             " (5 bytes; a record is 3601)"},
        {"a NULL row",
         "NULL",
         {"--history", loose, "--restore"},
         1,
         "vardex-host: cannot restore: row 1 of " + loose +
             ", the newest of data id 5156, holds NULL, not a record"},
        {"a text row",
         "'not a record'",
         {"--history", loose, "--restore"},
         1,
         "holds text, not a record"},
        {"only other devices' rows",
         "",
         {"--history", history, "--restore"},
         0,
         "vardex-host: no stored record of data id 5156 to restore"},
    };
    // Leaves the shared history holding only the other device's row, for the last case.
    Database(history).Exec("DELETE FROM records WHERE data_id = 5156;");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing sqlite_sequence restarts AUTOINCREMENT, so the one row inserted is always row
        // 1, as the expected messages say.
        Database(loose).Exec("DELETE FROM records; DELETE FROM sqlite_sequence;");
        if (!c.row.empty())
            Database(loose).Exec("INSERT INTO records (time, data_id, record) VALUES ('t', 5156, " +
                                 c.row + ");");
        std::vector<std::string> args = {"--rounds", "0"};
        args.insert(args.end(), c.host.begin(), c.host.end());
        const Finished run = RunToEnd(Host(args));
        // The last case expects 0: finding no record to restore is said but does not fail the run.
        EXPECT_EQ(run.status, c.status) << run.errors;
        // Each message must appear exactly once, not merely somewhere.
        EXPECT_EQ(Count(run.errors, c.says), 1u) << run.errors;
    }
}

// A round that one slow answer holds says so while it runs, every 10 s.
TEST_F(reference_host, a_slow_round_shows_itself_while_it_runs) {
    // The first answer is dripped slowly, so round 1 lasts well past 10 s.
    StartSimulator({"--fault", "slow-at=1"});
    ChildProcess host(Host({"--rounds", "1"}));
    const std::string line =
        "vardex-host: round 1 still running after 10 s: the peer answers slowly";
    // 20 s leaves room for the line due at 10 s. WaitFor returns as soon as it shows, before a 20
    // s line could.
    EXPECT_TRUE(WaitFor([&] { return host.Errors().find(line) != std::string::npos; }, 20s))
        << host.Errors();
    EXPECT_EQ(host.Errors().find("still running after 20 s"), std::string::npos);
    host.Signal(SIGTERM);
    // Stopped mid-round, the one round never completed, so the status is 1.
    EXPECT_EQ(host.Wait(30s), 1);
}

}  // namespace
