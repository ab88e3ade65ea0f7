// vardex-host against vardex-sim on the loopback, as a person runs them:
// the events contract, alarms raised and cleared, history across runs,
// cached records and control commands, and every refused command line.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "device/register_map.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::RunToEnd;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

const std::string kSignalFile =
    "[AI]\n"
    "T1=ABCDEFGHIJ,Supply temperature\n"
    "[ALARM]\n"
    "列头柜#空调 第一主路U1上限=0101001\n"
    "空调#3 告警_风机12故障=0604039\n";

std::vector<Json::Value> ReadEvents(const std::string& path) {
    std::vector<Json::Value> events;
    std::istringstream lines(ReadWholeFile(path));
    for (std::string line; std::getline(lines, line);) {
        Json::Value event;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(line);
        if (!Json::parseFromStream(builder, in, &event, &errors)) ADD_FAILURE() << "not JSON: " << line;
        events.push_back(event);
    }
    return events;
}

std::vector<std::string> Names(const std::vector<Json::Value>& events) {
    std::vector<std::string> names;
    for (const Json::Value& event : events) names.push_back(event["event"].asString());
    return names;
}

std::vector<Json::Value> Only(const std::vector<Json::Value>& events, const std::string& name) {
    std::vector<Json::Value> matching;
    for (const Json::Value& event : events)
        if (event["event"].asString() == name) matching.push_back(event);
    return matching;
}

// The record without its time stamp, as hex.
std::string WithoutStamp(const Json::Value& event) {
    return event["record"].asString().substr(0, 2 * vardex::kStampOffset);
}

class ReferenceHost : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(work_.File("config.json"), "{\"appSetting\": {\"b_mode\": 1}}");
        std::filesystem::create_directory(work_.File("ini"));
        WriteWholeFile(work_.File("ini/5156.ini"), kSignalFile);
    }

    // Starts the simulator on a free port and points the configuration at it.
    void StartSimulator(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {VARDEX_SIM_PATH, "--port", "0", "--duration", "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<ChildProcess>(argv);
        const std::string listening = sim_->WaitForLine("listening on ", 20s);
        ASSERT_FALSE(listening.empty()) << sim_->Errors();
        const std::string port = listening.substr(listening.rfind(':') + 1);
        WriteWholeFile(work_.File("config.json"),
                       "{\"appSetting\": {\"b_mode\": 1}, \"peer\": {\"address\": \"127.0.0.1\", \"port\": " + port +
                           "}}");
    }

    std::vector<std::string> Host(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--config",
                                         work_.File("config.json"), "--workdir", work_.Path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    void TearDown() override {
        if (sim_) {
            sim_->Signal(SIGTERM);
            EXPECT_EQ(sim_->Wait(20s), 0);
        }
    }

    TempDir work_;
    std::unique_ptr<ChildProcess> sim_;
};

TEST_F(ReferenceHost, full_round_reports_every_event_in_order) {
    StartSimulator({"--set", "1695=1"});
    const std::string events = work_.File("events.jsonl");
    const Finished run = RunToEnd(Host({"--rounds", "1", "--interval", "0", "--events", events, "--query"}));
    ASSERT_EQ(run.status, 0) << run.errors;

    const auto all = ReadEvents(events);
    ASSERT_EQ(Names(all), (std::vector<std::string>{"init", "init_setting", "publish", "reset", "check_bool",
                                                    "check_bool", "batch", "history", "refresh", "query"}));
    EXPECT_EQ(all[0]["result"], 1);
    const Json::Value& publish = all[2];
    EXPECT_EQ(publish["dataId"], 5156);
    EXPECT_EQ(publish["length"], 3601);
    EXPECT_EQ(publish["final"], false);
    EXPECT_EQ(publish["record"].asString().size(), 2u * 3601);
    EXPECT_EQ(publish["record"].asString().substr(0, 8), "24140000") << "data id 5156 in the header";
    // Register 1695 holds 1: offset 30, little-endian.
    EXPECT_EQ(publish["record"].asString().substr(60, 4), "0100");

    const Json::Value& first = all[4];
    EXPECT_EQ(first["level"], 2);
    EXPECT_EQ(first["state"], true);
    EXPECT_EQ(first["seq"], 1);
    Json::Value texts(Json::arrayValue);
    for (const char* text : {"0101001", "0101001", "列头柜#空调 第一主路U1上限", "列头柜#空调 第一主路U1上限"})
        texts.append(text);
    EXPECT_EQ(first["texts"], texts);
    EXPECT_EQ(all[5]["state"], false);
    EXPECT_EQ(all[5]["seq"], 2);
    EXPECT_EQ(all[6]["count"], 0);
    EXPECT_EQ(all[6]["result"], true) << "an alarm was raised in this round";
    EXPECT_EQ(all[7]["record"], publish["record"]);
    EXPECT_EQ(all[8]["call"], 1);
    EXPECT_EQ(all[8]["result"], 0);
    EXPECT_EQ(all[9]["what"], "不支持变量");

    EXPECT_NE(run.errors.find("alarm raised: 列头柜#空调 第一主路U1上限 [id 0101001]"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("round 1 completed"), std::string::npos) << run.errors;
}

TEST_F(ReferenceHost, alarm_raised_and_cleared_on_the_simulator_shows_up) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(Host({"--rounds", "3", "--interval", "1", "--events", events}));

    // Between rounds, raise the point, then clear it.
    const auto waitForRefresh = [&](int call) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            for (const Json::Value& event : Only(ReadEvents(events), "refresh"))
                if (event["call"] == call) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(waitForRefresh(1));
    sim_->WriteInput("set 3463 2\n");
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 2", 5s).empty());
    ASSERT_TRUE(waitForRefresh(2));
    sim_->WriteInput("clear 3463\n");
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 0", 5s).empty());
    ASSERT_EQ(host.Wait(30s), 0) << host.Errors();

    std::vector<bool> states;
    for (const Json::Value& check : Only(ReadEvents(events), "check_bool"))
        if (check["texts"][2] == "空调#3 告警_风机12故障") states.push_back(check["state"].asBool());
    EXPECT_EQ(states, (std::vector<bool>{false, true, false}));
    const std::string errors = host.Errors();
    const auto raised = errors.find("alarm raised: 空调#3 告警_风机12故障 [id 0604039]");
    const auto cleared = errors.find("alarm cleared: 空调#3 告警_风机12故障 [id 0604039]");
    EXPECT_NE(raised, std::string::npos) << errors;
    EXPECT_NE(cleared, std::string::npos) << errors;
    EXPECT_LT(raised, cleared);
}

TEST_F(ReferenceHost, history_survives_a_restart_and_restores_the_newest_record) {
    StartSimulator({"--set", "2702=7"});
    const std::string history = work_.File("history.db");
    const std::string first = work_.File("first.jsonl");
    ASSERT_EQ(RunToEnd(Host({"--rounds", "2", "--interval", "0", "--history", history, "--events", first})).status, 0);
    sim_->WriteInput("set 2702 9\n");
    ASSERT_FALSE(sim_->WaitForLine("register 2702 = 9", 5s).empty());
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--interval", "0", "--history", history})).status, 0);

    // The second run stored the newer record: a third run without a peer
    // restores exactly that one and publishes it once.
    WriteWholeFile(work_.File("config.json"), "{\"appSetting\": {\"b_mode\": 1}}");
    const std::string third = work_.File("third.jsonl");
    const Finished restored =
        RunToEnd(Host({"--rounds", "0", "--history", history, "--restore", "--events", third}));
    ASSERT_EQ(restored.status, 0) << restored.errors;
    const auto events = ReadEvents(third);
    const auto cache = Only(events, "cache");
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0]["length"], 3601);
    EXPECT_EQ(cache[0]["result"], 1);
    const auto published = Only(events, "publish");
    ASSERT_EQ(published.size(), 1u);
    // Register 2702 at offset 4 + 2 * 1020 = 2044.
    EXPECT_EQ(published[0]["record"].asString().substr(2 * 2044, 4), "0900");
    const auto firstRun = Only(ReadEvents(first), "history");
    ASSERT_EQ(firstRun.size(), 2u);
    EXPECT_NE(WithoutStamp(published[0]), WithoutStamp(firstRun[1]));
}

TEST_F(ReferenceHost, cache_file_and_control_commands_run_before_the_first_round) {
    std::string record(vardex::kRecordSize, '\0');
    record[4] = 0x2a;
    WriteWholeFile(work_.File("good.bin"), record);
    WriteWholeFile(work_.File("short.bin"), record.substr(0, 3600));
    const std::string events = work_.File("events.jsonl");

    ASSERT_EQ(RunToEnd(Host({"--rounds", "0", "--cache", work_.File("short.bin"), "--events", events})).status, 0);
    EXPECT_EQ(Names(ReadEvents(events)), (std::vector<std::string>{"init", "init_setting", "cache"}));
    EXPECT_EQ(Only(ReadEvents(events), "cache")[0]["result"], 0);

    StartSimulator();
    const Finished run = RunToEnd(Host({"--rounds", "1", "--interval", "0", "--cache", work_.File("good.bin"),
                                        "--control", "310={}", "--control", "310=abc", "--control", "7=",
                                        "--control", "320={\"signal_id\": \"x\"}", "--events", events}));
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto all = ReadEvents(events);
    const auto names = Names(all);
    const std::vector<std::string> expected = {"init",    "init_setting", "publish", "reset",   "check_bool",
                                               "check_bool", "batch",     "history", "cache",   "ioctl",
                                               "control", "control",      "ioctl",   "control", "ioctl",
                                               "control", "refresh"};
    ASSERT_EQ(names, expected);
    EXPECT_EQ(Only(all, "publish")[0]["record"].asString().substr(8, 2), "2a");
    const auto controls = Only(all, "control");
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0]["result"], 0);
    EXPECT_EQ(controls[1]["result"], -1);
    EXPECT_EQ(controls[2]["outReturned"], 4);
    EXPECT_EQ(controls[2]["out"], "ffffffff");
    EXPECT_EQ(controls[3]["code"], 320);
    // 320 holds polling off: the cache load just completed a round, so the
    // first poll does nothing.
    EXPECT_EQ(Only(all, "publish").size(), 1u);
    EXPECT_NE(run.errors.find("round 1 failed"), std::string::npos) << run.errors;
}

TEST_F(ReferenceHost, refuses_bad_command_lines_with_one_line_and_status_two) {
    WriteWholeFile(work_.File("not-json.json"), "{\"peer\": ");
    WriteWholeFile(work_.File("host-name.json"), "{\"peer\": {\"address\": \"cabinet.local\", \"port\": 502}}");
    WriteWholeFile(work_.File("bad-port.json"), "{\"peer\": {\"address\": \"127.0.0.1\", \"port\": 70000}}");
    const std::string config = work_.File("config.json");
    const struct {
        const char* name;
        std::vector<std::string> argv;
        const char* mentions;
    } cases[] = {
        {"unknown option", {VARDEX_HOST_PATH, "--config", config, "--frobnicate"}, "unknown option --frobnicate"},
        {"no config", {VARDEX_HOST_PATH, "--rounds", "1"}, "--config FILE is required"},
        {"missing value", {VARDEX_HOST_PATH, "--config"}, "--config needs a value"},
        {"bad rounds", {VARDEX_HOST_PATH, "--config", config, "--rounds", "two"}, "--rounds"},
        {"negative interval", {VARDEX_HOST_PATH, "--config", config, "--interval", "-1"}, "--interval"},
        {"bad control", {VARDEX_HOST_PATH, "--config", config, "--control", "310"}, "CODE=PAYLOAD"},
        {"restore without history", {VARDEX_HOST_PATH, "--config", config, "--restore"}, "--history"},
        {"missing config file", {VARDEX_HOST_PATH, "--config", work_.File("absent.json")}, "absent.json"},
        {"config not JSON", {VARDEX_HOST_PATH, "--config", work_.File("not-json.json")}, "is not JSON"},
        {"host name peer", {VARDEX_HOST_PATH, "--config", work_.File("host-name.json")}, "dotted IPv4"},
        {"port out of range", {VARDEX_HOST_PATH, "--config", work_.File("bad-port.json")}, "1 to 65535"},
        {"missing cache", {VARDEX_HOST_PATH, "--config", config, "--cache", work_.File("absent.bin")}, "absent.bin"},
        {"missing workdir", {VARDEX_HOST_PATH, "--config", config, "--workdir", work_.File("nowhere")}, "not a directory"},
        {"missing plugin", {VARDEX_HOST_PATH, "--config", config, "--plugin", work_.File("none.so")}, "cannot load plugin"},
        {"not a plugin", {VARDEX_HOST_PATH, "--config", config, "--plugin", VARDEX_HOST_LIBRARY}, "has no get_providers"},
        {"simulator set without value", {VARDEX_SIM_PATH, "--port", "0", "--set", "1682"}, "REG=VALUE"},
        {"simulator register", {VARDEX_SIM_PATH, "--set", "1000=1"}, "not served"},
        {"simulator fault", {VARDEX_SIM_PATH, "--fault", "explode-at=3"}, "--fault"},
        {"simulator address", {VARDEX_SIM_PATH, "--address", "192.0.2.1", "--port", "0"}, "not local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunToEnd(c.argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.mentions), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

TEST_F(ReferenceHost, simulator_refuses_a_taken_port) {
    StartSimulator();
    const std::string config = ReadWholeFile(work_.File("config.json"));
    const std::string port = config.substr(config.rfind(':') + 2, config.rfind('}') - config.rfind(':') - 3);
    const Finished run = RunToEnd({VARDEX_SIM_PATH, "--port", port});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("the port is taken"), std::string::npos) << run.errors;
}

}  // namespace
