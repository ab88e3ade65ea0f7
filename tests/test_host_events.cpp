// vardex-host's events, end to end against vardex-sim: the events contract
// in order, alarms raised and cleared, what alarm and link events say, event
// lines on standard output and in a file, a cut-off line.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/child_process.h"
#include "tests/support/reference_host_fixture.h"
#include "tests/support/whole_file.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Count;
using vardex::testing::Finished;
using vardex::testing::FullSignalFile;
using vardex::testing::kEmulated;
using vardex::testing::Lines;
using vardex::testing::Names;
using vardex::testing::Only;
using vardex::testing::ParseEventLines;
using vardex::testing::ReadEvents;
using vardex::testing::ReadWholeFile;
using vardex::testing::reference_host;
using vardex::testing::RunToEnd;
using vardex::testing::Shaped;
using vardex::testing::WaitForRefresh;
using vardex::testing::WithoutStamp;
using vardex::testing::WriteWholeFile;

// Runs one round with register 1695 set to 1 and --query on, then checks the exact order of the
// twelve events. The indices all[0] to all[11] below depend on this order.
TEST_F(reference_host, full_round_reports_every_event_in_order) {
    StartSimulator({"--set", "1695=1"});
    const std::string events = work_.File("events.jsonl");
    // RunToEnd waits for the host to exit; the exit status and standard error come back in run.
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--interval", "0", "--events", events, "--query"}));
    ASSERT_EQ(run.status, 0) << run.errors;

    const auto all = ReadEvents(events);
    ASSERT_EQ(Names(all), (std::vector<std::string>{"init", "init_setting", "publish", "reset",
                                                    "check_bool", "check_bool", "batch", "history",
                                                    "refresh", "alarm", "query", "summary"}));
    EXPECT_EQ(all[0]["result"], 1);
    const Json::Value& publish = all[2];
    EXPECT_EQ(publish["dataId"], 5156);
    EXPECT_EQ(publish["length"], 3601);
    EXPECT_EQ(publish["final"], false);
    // The record is written as hex, two characters per byte, so 3601 bytes make 7202 characters.
    EXPECT_EQ(publish["record"].asString().size(), 2u * 3601);
    // 5156 is 0x1424; as four little-endian bytes that is 24 14 00 00, the first eight hex
    // characters.
    EXPECT_EQ(publish["record"].asString().substr(0, 8), "24140000")
        << "data id 5156 in the header";
    // Register 1695 holds 1: offset 30, little-endian.
    EXPECT_EQ(publish["record"].asString().substr(60, 4), "0100");

    // The round has two check_bool events, matching the two configured points in the startup line.
    // The raised 1695 point comes first with seq 1, and the other comes second with seq 2.
    const Json::Value& first = all[4];
    EXPECT_EQ(first["level"], 2);
    EXPECT_EQ(first["state"], true);
    EXPECT_EQ(first["seq"], 1);
    Json::Value texts(Json::arrayValue);
    // The four texts are the two ids, the name and the message, as the plugin passed them.
    for (const char* text :
         {"0101001", "0101001", "列头柜#空调 第一主路U1上限", "列头柜#空调 第一主路U1上限"})
        texts.append(text);
    EXPECT_EQ(first["texts"], texts);
    EXPECT_EQ(all[5]["state"], false);
    EXPECT_EQ(all[5]["seq"], 2);
    // The batch's result follows from the raised alarm, not from its rule count, which is 0 here.
    EXPECT_EQ(all[6]["count"], 0);
    EXPECT_EQ(all[6]["result"], true) << "an alarm was raised in this round";
    // History stores the same record that was published.
    EXPECT_EQ(all[7]["record"], publish["record"]);
    EXPECT_EQ(all[7]["stored"], true);
    const Json::Value& refresh = all[8];
    EXPECT_EQ(refresh["call"], 1);
    EXPECT_EQ(refresh["result"], 0);
    EXPECT_EQ(refresh["completed"], true);
    EXPECT_EQ(refresh["stored"], true);
    // The duration varies from run to run, so the test only requires a non-negative double.
    EXPECT_TRUE(refresh["seconds"].isDouble() && refresh["seconds"].asDouble() >= 0) << refresh;
    EXPECT_EQ(all[9]["name"], "列头柜#空调 第一主路U1上限");
    EXPECT_EQ(all[9]["state"], "raised");
    EXPECT_EQ(all[10]["what"], "不支持变量");
    EXPECT_EQ(all[11]["rounds"], 1);
    EXPECT_EQ(all[11]["completed"], 1);
    EXPECT_EQ(all[11]["alarmsRaised"], 1);

    // Every event's time is local, with milliseconds and a numeric offset, and is matched against
    // this digit pattern.
    for (const Json::Value& event : all)
        EXPECT_TRUE(Shaped(event["time"].asString(), "dddd-dd-ddTdd:dd:dd.ddd+dd:dd")) << event;

    // Besides events, the host writes readable lines on standard error. The plugin path is a
    // build-time macro joined to the literal by string concatenation.
    EXPECT_NE(run.errors.find("alarm raised: 列头柜#空调 第一主路U1上限 [id 0101001]"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("vardex-host: plugin " VARDEX_PLUGIN_PATH "; peer 127.0.0.1:"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("signal file ./ini/5156.ini, 2 of 570 alarm points configured"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("round 1 completed in "), std::string::npos) << run.errors;
    EXPECT_NE(
        run.errors.find("vardex-host: summary: 1 round: 1 completed, 0 failed; round time median "),
        std::string::npos)
        << run.errors;
}

// Three rounds one second apart: point 3463 is clear in round 1, set before round 2 and cleared
// before round 3.
TEST_F(reference_host, alarm_raised_and_cleared_on_the_simulator_shows_up) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(Host({"--rounds", "3", "--interval", "1", "--events", events}));

    // Between rounds, raise the point, then clear it.
    ASSERT_TRUE(WaitForRefresh(events, 1));
    sim_->WriteInput("set 3463 2\n");
    // Waiting for the simulator to echo the new value makes sure the register changed before the
    // host's next round reads it.
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 2", 5s).empty());
    ASSERT_TRUE(WaitForRefresh(events, 2));
    sim_->WriteInput("clear 3463\n");
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 0", 5s).empty());
    ASSERT_EQ(host.Wait(30s), 0) << host.Errors();

    std::vector<bool> states;
    // The check_bool events for this point alone, picked by the name in texts[2], give its state
    // round by round.
    for (const Json::Value& check : Only(ReadEvents(events), "check_bool"))
        if (check["texts"][2] == "空调#3 告警_风机12故障")
            states.push_back(check["state"].asBool());
    EXPECT_EQ(states, (std::vector<bool>{false, true, false}));
    const std::string errors = host.Errors();
    const auto raised = errors.find("alarm raised: 空调#3 告警_风机12故障 [id 0604039]");
    const auto cleared = errors.find("alarm cleared: 空调#3 告警_风机12故障 [id 0604039]");
    EXPECT_NE(raised, std::string::npos) << errors;
    EXPECT_NE(cleared, std::string::npos) << errors;
    // The raised line must come before the cleared line on standard error.
    EXPECT_LT(raised, cleared);
}

// Alarms and the link are told when they change, not every round: the first
// round raises what is raised, configured or not; losing the cabinet and
// getting it back are one event each, with the reason and how long; the
// summary says what it last knew while the cabinet is unreachable. The
// events file can keep only these.
TEST_F(reference_host, alarm_and_link_events_say_what_changed_and_the_summary_what_was_last_known) {
    // Both 1695 and 1696 start raised. Only 1695 is configured in the signal file, so 1696 is
    // reported with configured false, as the table below expects.
    StartSimulator({"--set", "1695=1", "--set", "1696=1"});
    // The port is kept so the restarted simulator listens where the host will look for the cabinet
    // again.
    const std::string simPort = simPort_;
    const std::string events = work_.File("events.jsonl");
    // The pause leaves time to stop and start the simulator between two rounds.
    ChildProcess host(Host({"--rounds", "4", "--interval", kEmulated ? "8" : "3", "--events",
                            events, "--events-only", "alarm,link,refresh,summary"}));
    // Round 1 reaches the cabinet, round 2 does not, round 3 does again with
    // 1695 cleared, round 4 does not.
    ASSERT_TRUE(WaitForRefresh(events, 1));
    // Stopping after round 1's refresh makes round 2 fail to connect.
    StopSimulator();
    ASSERT_TRUE(WaitForRefresh(events, 2));
    // Restarted on the same port with only 1696 set, so 1695 reads as cleared in round 3.
    StartSimulator({"--port", simPort, "--set", "1696=1"});
    ASSERT_TRUE(WaitForRefresh(events, 3));
    StopSimulator();
    // Exit status 1 is expected here, the last round not having reached the cabinet.
    ASSERT_EQ(host.Wait(60s), 1) << host.Errors();

    const std::vector<Json::Value> all = ReadEvents(events);
    std::vector<std::string> kept;
    for (const Json::Value& event : all)
        if (event["event"] != "refresh") kept.push_back(event["event"].asString());
    EXPECT_EQ(kept, (std::vector<std::string>{"alarm", "alarm", "link", "link", "alarm", "link",
                                              "summary"}));
    const std::vector<Json::Value> alarms = Only(all, "alarm");
    ASSERT_EQ(alarms.size(), 3u);
    // One row per alarm event, in order; the unconfigured 1696 point has an empty signal id.
    const struct {
        int round;
        const char* state;
        int reg;
        const char* name;
        const char* signalId;
        bool configured;
    } expected[] = {
        {1, "raised", 1695, "列头柜#空调 第一主路U1上限", "0101001", true},
        {1, "raised", 1696, "列头柜#空调 第一主路U1下限", "", false},
        {3, "cleared", 1695, "列头柜#空调 第一主路U1上限", "0101001", true},
    };
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        EXPECT_EQ(alarms[i]["round"], expected[i].round) << alarms[i];
        EXPECT_EQ(alarms[i]["state"], expected[i].state) << alarms[i];
        EXPECT_EQ(alarms[i]["register"], expected[i].reg) << alarms[i];
        EXPECT_EQ(alarms[i]["name"], expected[i].name) << alarms[i];
        EXPECT_EQ(alarms[i]["signalId"], expected[i].signalId) << alarms[i];
        EXPECT_EQ(alarms[i]["configured"], expected[i].configured) << alarms[i];
        EXPECT_EQ(alarms[i]["unit"], 0) << alarms[i];
        EXPECT_EQ(alarms[i]["unitName"], "列头柜") << alarms[i];
    }
    EXPECT_EQ(alarms[0]["value"], 1);

    const std::vector<Json::Value> links = Only(all, "link");
    ASSERT_EQ(links.size(), 3u);
    // The socket's connect error is matched as a substring, since the reason may carry more text
    // around it.
    const std::string refused = "connect to 127.0.0.1:" + simPort + ": Connection refused";
    EXPECT_EQ(links[0]["state"], "lost");
    EXPECT_EQ(links[0]["round"], 2);
    EXPECT_NE(links[0]["reason"].asString().find(refused), std::string::npos) << links[0];
    EXPECT_EQ(links[1]["state"], "back");
    EXPECT_EQ(links[1]["round"], 3);
    // The back event repeats the lost event's reason and since, so the two can be paired.
    EXPECT_EQ(links[1]["reason"], links[0]["reason"]);
    EXPECT_EQ(links[1]["since"], links[0]["since"]);
    // Rounds 2 and 3 are at least one interval apart, so the outage lasted at least a second.
    EXPECT_GE(links[1]["lostSeconds"].asDouble(), 1.0) << links[1];
    EXPECT_EQ(links[2]["state"], "lost");
    EXPECT_EQ(links[2]["round"], 4);

    // With the cabinet gone in round 4, the summary reports what round 3 knew. There, 1695 was
    // cleared and 1696 was still raised but not configured, hence 0 and 1.
    const Json::Value& summary = all.back();
    EXPECT_EQ(summary["link"], "lost");
    EXPECT_EQ(summary["lastKnown"], true);
    EXPECT_EQ(summary["alarmsRaised"], 0);
    EXPECT_EQ(summary["alarmsRaisedNotConfigured"], 1);
    EXPECT_TRUE(Shaped(summary["lastContact"].asString(), "dddd-dd-ddTdd:dd:dd.ddd+dd:dd"))
        << summary;

    const std::string errors = host.Errors();
    for (const std::string& part : std::vector<std::string>{
             "round 1 completed in ",
             ": record published and stored, 1 alarm(s) raised, 1 more raised but not "
             "configured\n",
             "vardex-host: alarm raised (not configured, the site host is not told): 列头柜#空调 "
             "第一主路U1下限 [register 1696]\n",
             "vardex-host: cabinet lost: " + refused, "vardex-host: cabinet back after ",
             "; cabinet unreachable since ", "; last known at ",
             ": 0 alarm(s) raised, 1 more raised but not configured\n"})
        EXPECT_NE(errors.find(part), std::string::npos) << part << "\n" << errors;
    // One lost line for round 2 and one for round 4; round 3 is the back line.
    EXPECT_EQ(Count(errors, "cabinet lost: "), 2u) << errors;
}

// With --events -, standard output carries JSON Lines and nothing else,
// while the plugin logs a line for every one of the 570 points; with -v its
// lines go to standard error with its name in front, or to --plugin-log.
TEST_F(reference_host, events_on_standard_output_are_json_lines_while_the_plugin_writes_its_own) {
    // An id that is not UTF-8 reaches the events in the alarm reports.
    WriteWholeFile(work_.File("ini/5156.ini"), FullSignalFile("01\xff\xfe"));
    StartSimulator({"--set", "1695=1"});
    // A zone half an hour off the hour, set the POSIX way: no zone files needed.
    const char* zone = std::getenv("TZ");
    const std::string previousZone = zone != nullptr ? zone : "";
    // POSIX TZ offsets count west as positive, so -5:30 puts local time five and a half hours
    // ahead, written +05:30.
    setenv("TZ", "XYZ-5:30", 1);
    const Finished run =
        RunToEnd(Host({"--rounds", "2", "--interval", "0", "--events", "-", "-v"}));
    // TZ is restored before any ASSERT, so a failure cannot leave the zone changed for later
    // tests.
    if (zone != nullptr)
        setenv("TZ", previousZone.c_str(), 1);
    else
        unsetenv("TZ");
    ASSERT_EQ(run.status, 0) << run.errors;

    // Parsing each output line as JSON is what shows standard output holds nothing but events.
    const std::vector<Json::Value> events = ParseEventLines(run.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "init");
    EXPECT_EQ(events.back()["event"], "summary");
    const auto checks = Only(events, "check_bool");
    // Two rounds give kAlarmPointCount check_bool events each.
    ASSERT_EQ(checks.size(), 2 * vardex::kAlarmPointCount);
    // The backslashes are literal characters in the parsed value: each byte that is not UTF-8
    // becomes backslash, x and two hex digits.
    EXPECT_EQ(checks[0]["texts"][0], "01\\xff\\xfe") << "bytes that are not UTF-8 are escaped";
    EXPECT_EQ(checks[0]["state"], true);
    for (const Json::Value& event : events) {
        const std::string time = event["time"].asString();
        // The guard keeps substr in range if a time is shorter than six characters.
        EXPECT_EQ(time.substr(time.size() < 6 ? 0 : time.size() - 6), "+05:30") << event["event"];
    }

    // The plugin prefixes its lines with its name and the device's peer, using the live simulator
    // port.
    const std::string plugin = "vardex306m_3: device 1 (127.0.0.1:" + simPort_ + "): ";
    // The leading newline makes the count match only at the start of a line.
    EXPECT_EQ(Count(run.errors, "\n" + plugin + "alarmSignalIdMap_ "), vardex::kAlarmPointCount)
        << "the plugin's lines";
    // One such line per round.
    EXPECT_EQ(Count(run.errors, "\n" + plugin + "rvSize is 0\n"), 2u);
    EXPECT_NE(run.errors.find(plugin + "parse ini/yaml filename:./ini/5156.ini"),
              std::string::npos);
    // With -v, every standard-error line starts with the host's or the plugin's name.
    for (const std::string& line : Lines(run.errors))
        EXPECT_TRUE(line.rfind("vardex-host: ", 0) == 0 || line.rfind("vardex306m_3: ", 0) == 0)
            << line;

    const std::string pluginLog = work_.File("plugin.log");
    // With --plugin-log, the plugin's lines go to the file and none reach standard error.
    const Finished logged =
        RunToEnd(Host({"--rounds", "1", "--events", "-", "--plugin-log", pluginLog}));
    ASSERT_EQ(logged.status, 0) << logged.errors;
    EXPECT_EQ(Only(ParseEventLines(logged.output), "refresh").size(), 1u);
    EXPECT_EQ(logged.errors.find("vardex306m_3: "), std::string::npos) << logged.errors;
    const std::string log = ReadWholeFile(pluginLog);
    EXPECT_EQ(Count(log, "alarmSignalIdMap_ "), vardex::kAlarmPointCount);
    EXPECT_NE(log.find("rvSize is 0\n"), std::string::npos) << log;
}

// The third run keeps only the record's events: they still carry the
// record, and the alarm checks it does not keep are not written.
TEST_F(reference_host, events_file_is_appended_to_and_records_can_be_left_out) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    // Three runs append to one events file: a plain run, one without records, and one keeping only
    // publish and history.
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--events", events})).status, 0);
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--events", events, "--no-records"})).status, 0);
    ASSERT_EQ(
        RunToEnd(Host({"--rounds", "1", "--events", events, "--events-only", "publish,history"}))
            .status,
        0);
    const auto all = ReadEvents(events);
    EXPECT_EQ(Only(all, "init").size(), 2u) << "the second run appended";
    // The alarm checks by run: the third writes no init, so any of its
    // checks would count with the second's.
    std::size_t checks[3] = {};
    // inits picks the slot for each run's checks. It is capped at 2 so the third run, which writes
    // no init, counts into the second run's slot and the three-slot array is never overrun.
    std::size_t inits = 0;
    for (const Json::Value& event : all) {
        if (event["event"] == "init") inits = std::min<std::size_t>(inits + 1, 2);
        if (event["event"] == "check_bool") ++checks[inits];
    }
    EXPECT_GT(checks[1], 0u);
    // Any check_bool from the third run would make checks[2] larger than checks[1].
    EXPECT_EQ(checks[2], checks[1]) << "the third run wrote alarm checks it does not keep";
    const auto publish = Only(all, "publish");
    const auto history = Only(all, "history");
    ASSERT_EQ(publish.size(), 3u);
    ASSERT_EQ(history.size(), 3u);
    // kRecordSize bytes as hex, two characters each.
    EXPECT_EQ(publish[0]["record"].asString().size(), 2 * vardex::kRecordSize);
    // --no-records drops the record field but keeps the length.
    EXPECT_FALSE(publish[1].isMember("record"));
    EXPECT_FALSE(history[1].isMember("record"));
    EXPECT_EQ(publish[1]["length"], 3601);
    // WithoutStamp drops the time, so the third run's publish can equal the first's.
    EXPECT_EQ(WithoutStamp(publish[2]), WithoutStamp(publish[0]));
    EXPECT_EQ(history[2]["record"], publish[2]["record"]);
}

// A run stopped in the middle of an event (a full disk) leaves a cut-off
// last line; the next run keeps it whole in an event of its own and every
// line reads as JSON again.
TEST_F(reference_host, a_cut_off_events_line_is_kept_and_the_file_reads_again) {
    const std::string events = work_.File("events.jsonl");
    // The file starts with one whole line, followed by a line cut off with no newline.
    const std::string whole = "{\"event\":\"summary\",\"rounds\":0}\n";
    const std::string cut = "{\"event\":\"init\",\"time\":\"2026-12-";
    WriteWholeFile(events, whole + cut);
    // Zero rounds still write init, init_setting and summary, enough to see the file read again.
    const Finished run = RunToEnd(Host({"--rounds", "0", "--events", events}));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(
        run.errors.find("vardex-host: --events " + events + " ended in a line cut off after " +
                        std::to_string(cut.size()) + " bytes"),
        std::string::npos)
        << run.errors;
    const auto all = ReadEvents(events);
    ASSERT_EQ(Names(all),
              (std::vector<std::string>{"summary", "cut_off", "init", "init_setting", "summary"}));
    // The cut_off event, placed before the new run's events, keeps the partial line as text along
    // with its length.
    EXPECT_EQ(all[1]["text"], cut);
    EXPECT_EQ(all[1]["length"].asUInt64(), cut.size());
    // The file ends in a newline, so the next append starts on a fresh line.
    EXPECT_EQ(ReadWholeFile(events).back(), '\n');
}

}  // namespace
