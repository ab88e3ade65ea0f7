// vardex-host's screen, end to end against vardex-sim: the record as a
// table, the host's lines apart from the plugin's, and no text of the plugin
// taken for the host's.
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

using vardex::testing::Count;
using vardex::testing::Finished;
using vardex::testing::Lines;
using vardex::testing::Only;
using vardex::testing::ReadEvents;
using vardex::testing::reference_host;
using vardex::testing::RefusingPort;
using vardex::testing::RunToEnd;
using vardex::testing::WriteWholeFile;

TEST_F(reference_host, show_prints_the_published_record_as_a_table) {
    StartSimulator({"--set", "1695=1"});
    const Finished alarms =
        RunToEnd(Host({"--rounds", "1", "--show", "alarms", "--format", "csv"}));
    ASSERT_EQ(alarms.status, 0) << alarms.errors;
    const std::vector<std::string> rows = Lines(alarms.output);
    ASSERT_EQ(rows.size(), 1 + vardex::kAlarmPointCount);
    EXPECT_EQ(rows[0], "round,register,name,state,signal_id");
    EXPECT_EQ(rows[1], "1,1695,列头柜#空调 第一主路U1上限,raised,0101001");
    EXPECT_EQ(rows[2], "1,1696,列头柜#空调 第一主路U1下限,clear,");
    EXPECT_EQ(rows.back(), "1,3463,空调#3 告警_风机12故障,clear,0604039");

    const Finished registers = RunToEnd(
        Host({"--rounds", "2", "--interval", "0", "--show", "registers", "--format", "csv"}));
    ASSERT_EQ(registers.status, 0) << registers.errors;
    const std::vector<std::string> values = Lines(registers.output);
    ASSERT_EQ(values.size(), 1 + 2 * vardex::kRegisterCount);
    EXPECT_EQ(values[0], "round,register,value");
    // The simulator's stand-in value of register 1682, then 1695 raised.
    EXPECT_EQ(values[1], "1,1682," + std::to_string(200 + (37 * 1682) % 60));
    EXPECT_EQ(values[1 + 1695 - 1682], "1,1695,1");
    EXPECT_EQ(values.back(), "2,3476," + std::to_string(200 + (37 * 3476) % 60));

    const Finished text = RunToEnd(Host({"--rounds", "1", "--show", "alarms"}));
    ASSERT_EQ(text.status, 0) << text.errors;
    EXPECT_EQ(text.output.rfind("round 1: 570 alarm points, 1 raised, 2 configured\n", 0), 0u)
        << text.output.substr(0, 300);
    EXPECT_NE(text.output.find("    1695  raised  0101001    列头柜#空调 第一主路U1上限\n"),
              std::string::npos);
}

// The engineer's screen carries the host's lines only, the start-up line
// first, naming the file that takes the plugin's lines; each failed
// round's reason is said once (the cabinet lost line and the summary say
// why the link is down, not why a round failed). Each of the plugin's
// lines names the device by the number and peer the host gave it. -v shows
// the plugin's lines as well, after the host's first line, and still says
// each reason once.
TEST_F(reference_host, the_screen_shows_the_hosts_lines_and_the_plugins_go_to_a_file) {
    const std::string reason = "request 5 of 59 (register 1909, count 125): Illegal data address";
    StartSimulator({"--fault", "exception-at=5"});
    const Finished quiet = RunToEnd(Host({"--rounds", "2", "--interval", "0"}));
    EXPECT_EQ(quiet.status, 1) << quiet.errors;
    const std::vector<std::string> lines = Lines(quiet.errors);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("vardex-host: plugin ", 0), 0u) << quiet.errors;
    EXPECT_NE(lines[0].find("; the plugin's lines in " + work_.File("vardex306m_3.log") +
                            " (-v shows them here)"),
              std::string::npos)
        << lines[0];
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("vardex-host: ", 0), 0u) << "only the host's lines: " << line;
    EXPECT_EQ(Count(quiet.errors, " s: " + reason), 2u) << "once a round:\n" << quiet.errors;
    const std::string log = PluginLog();
    const std::string device = "device 1 (127.0.0.1:" + simPort_ + "): ";
    for (const std::string& line : Lines(log))
        EXPECT_EQ(line.rfind(device, 0), 0u) << "names its device: " << line;
    EXPECT_EQ(Count(log, device + "round failed: " + reason + "\n"), 2u) << log;
    EXPECT_NE(log.find(device + "parse ini/yaml filename:./ini/5156.ini\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("vardex-host: "), std::string::npos) << "the plugin's lines only";
    EXPECT_EQ(log.find("vardex306m_3: "), std::string::npos) << "as the plugin wrote them";

    const Finished verbose = RunToEnd(Host({"--rounds", "2", "--interval", "0", "-v"}));
    EXPECT_EQ(verbose.status, 1) << verbose.errors;
    EXPECT_EQ(verbose.errors.rfind("vardex-host: plugin ", 0), 0u) << verbose.errors;
    EXPECT_NE(verbose.errors.find("; the plugin's lines shown here after \"vardex306m_3: \""),
              std::string::npos);
    EXPECT_NE(verbose.errors.find("\nvardex306m_3: " + device + "parse ini/yaml filename:"),
              std::string::npos);
    EXPECT_EQ(Count(verbose.errors, device + "round failed: " + reason), 2u) << verbose.errors;
    EXPECT_EQ(Count(verbose.errors, " s: " + reason), 0u) << verbose.errors;
    EXPECT_EQ(Count(verbose.errors, "failed after "), 2u) << verbose.errors;
    EXPECT_EQ(PluginLog(), log) << "-v writes no file";
}

// The plugin's text cannot pass for the host's own bookkeeping: a signal
// id holding what was once the host's mark between calls (NUL bytes and
// all) leaves every refused round reported as failed, none as held off.
TEST_F(reference_host, no_text_the_plugin_writes_changes_what_the_host_reports) {
    const RefusingPort refusing;
    WriteConfig(std::to_string(refusing.Port()));
    WriteWholeFile(work_.File("ini/5156.ini"),
                   "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n空调#3 告警_风机12故障=" +
                       std::string("\0vardex-host-mark:99999\0", 24) + "\n");
    const std::string events = work_.File("events.jsonl");
    const Finished run = RunToEnd(Host({"--rounds", "20", "--interval", "0", "--events", events}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(run.errors, " failed after "), 20u) << run.errors;
    EXPECT_EQ(Count(run.errors, "held off"), 0u) << run.errors;
    EXPECT_NE(run.errors.find("summary: 20 rounds: 0 completed, 20 failed;"), std::string::npos)
        << run.errors;
    for (const Json::Value& refresh : Only(ReadEvents(events), "refresh"))
        EXPECT_NE(refresh["reason"].asString().find("Connection refused"), std::string::npos)
            << refresh;
}

}  // namespace
