// vardex-host end to end: what a round came to, said alike everywhere.
// A site whose history another connection holds locked: each round's line,
// the history writer's late word, /api/status's recent rounds, /metrics
// and the summary agree on which records were stored. A stop during a
// round against a slow peer: the round counts as started and left
// unfinished, and the exit status says not every round completed; a stop
// during a site's start says so, and fails the run. In a site, a failed
// round says the plugin's own reason for the cabinet whose round it was.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "tests/support/child_process.h"
#include "tests/support/history_database.h"
#include "tests/support/http_get.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/host/history/history_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::testing::ChildProcess;
using vardex::testing::Database;
using vardex::testing::ParseJson;
using vardex::testing::ReadWholeFile;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

const std::string kSignalFile =
    "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n列头柜#空调 第一主路U1上限=0101001\n";

bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout = 60s) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

// The events written so far, a line still being written left out.
std::vector<Json::Value> Events(const std::string& path, const std::string& name,
                                const std::string& cabinet = "") {
    std::vector<Json::Value> events;
    std::istringstream lines(ReadWholeFile(path));
    for (std::string line; std::getline(lines, line);) {
        if (lines.eof()) break;
        const Json::Value event = ParseJson(line);
        if (event["event"] == name && (cabinet.empty() || event["cabinet"] == cabinet))
            events.push_back(event);
    }
    return events;
}

// An outcome as a label or a member spells it: "not stored" or "not_stored".
std::string Spelled(std::string text) {
    for (char& c : text)
        if (c == '_') c = ' ';
    return text;
}

// /metrics: the value of each sample of name by its labels' values joined
// with "|" in the order written, outcomes spelled with a space.
std::map<std::string, double> Samples(const std::string& metrics, const std::string& name) {
    std::map<std::string, double> samples;
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "{", 0) != 0) continue;
        const std::size_t close = line.rfind('}');
        std::string key;
        std::size_t at = name.size() + 1;
        while (at < close) {
            const std::size_t open = line.find('"', at);
            const std::size_t end = line.find('"', open + 1);
            key += (key.empty() ? "" : "|") + Spelled(line.substr(open + 1, end - open - 1));
            at = end + 2;
        }
        samples[key] = std::stod(line.substr(close + 2));
    }
    return samples;
}

std::size_t Outcome(const Json::Value& rounds, const std::string& outcome) {
    for (const std::string& name : rounds.getMemberNames())
        if (Spelled(name) == outcome) return rounds[name].asUInt();
    ADD_FAILURE() << "no count of " << outcome << " in " << rounds;
    return 0;
}

class round_outcome_host : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(work_.Path().c_str()), 0); }
    void TearDown() override {
        for (const auto& sim : sims_) sim->Signal(SIGTERM);
        for (const auto& sim : sims_) sim->Wait(20s);
        EXPECT_EQ(chdir(startedIn_.c_str()), 0);
    }

    // A simulator of count cabinets; their ports.
    std::vector<int> Simulate(int count, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {VARDEX_SIM_PATH,       "--port",     "0",  "--cabinets",
                                         std::to_string(count), "--duration", "120"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sims_.push_back(std::make_unique<ChildProcess>(argv));
        ChildProcess& sim = *sims_.back();
        std::vector<int> ports;
        EXPECT_TRUE(WaitFor([&] {
            ports.clear();
            std::istringstream lines(sim.Output());
            for (std::string line; std::getline(lines, line);)
                if (line.find("listening on ") != std::string::npos)
                    ports.push_back(std::stoi(line.substr(line.rfind(':') + 1)));
            return ports.size() == static_cast<std::size_t>(count);
        })) << sim.Errors();
        return ports;
    }

    // A cabinet's device configuration and its working directory with a
    // usable signal file.
    std::string Device(int port, const std::string& workdir) {
        WriteWholeFile(work_.File(workdir + "/ini/5156.ini"), kSignalFile);
        return "{\"appSetting\": {\"b_mode\": 1}, \"peer\": {\"address\": \"127.0.0.1\", "
               "\"port\": " +
               std::to_string(port) + "}}";
    }

    // The site file: each cabinet by name, port and working directory.
    std::string Site(const std::vector<std::pair<std::string, int>>& cabinets) {
        std::string text = "{\"cabinets\": [";
        for (const auto& [name, port] : cabinets)
            text += std::string(name == cabinets.front().first ? "" : ",") + "{\"name\": \"" +
                    name + "\", \"device\": " + Device(port, name) + ", \"workdir\": \"" + name +
                    "\"}";
        WriteWholeFile(work_.File("site.json"), text + "]}");
        return work_.File("site.json");
    }

    static std::vector<std::string> HostArgs(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    const std::string startedIn_ = std::filesystem::current_path().string();
    TempDir work_;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
};

// row-a's first record waits for a lock another connection holds (an open
// read transaction: the host opens the database, but cannot commit) until
// SQLite gives up: the round's line said it was queued, the writer's later
// word says it was not stored, and from then on the status page, the
// metrics and the summary all count that round not stored. row-b's round
// comes after the lock is gone and is stored.
TEST_F(round_outcome_host,
       a_locked_history_is_counted_alike_by_the_status_the_metrics_and_summary) {
    const std::vector<int> ports = Simulate(2);
    ASSERT_EQ(ports.size(), 2u);
    const std::string site = Site({{"row-a", ports[0]}, {"row-b", ports[1]}});
    const std::string history = work_.File("site.db");
    const std::string events = work_.File("site.jsonl");
    { vardex::host::HistoryStore made(history); }
    Database other(history);
    other.Exec("BEGIN; SELECT COUNT(*) FROM records;");
    // row-a polls at once, row-b half an interval later.
    ChildProcess host(HostArgs({"--site", site, "--interval", "30", "--history", history,
                                "--events", events, "--no-records", "--http", "127.0.0.1:0"}));
    ASSERT_TRUE(host.WaitForErrors("row-a: round 1: record NOT stored (", 60s)) << host.Errors();
    other.Exec("ROLLBACK");
    ASSERT_TRUE(WaitFor([&] { return Events(events, "history", "row-b").size() == 1; }))
        << host.Errors();
    const std::string errors = host.Errors();
    EXPECT_NE(errors.find("row-a: round 1 completed in "), std::string::npos) << errors;
    EXPECT_NE(errors.find(": record published and queued for the history, "), std::string::npos)
        << errors;
    EXPECT_EQ(Events(events, "refresh", "row-a").at(0)["queued"], true);
    EXPECT_EQ(Events(events, "history", "row-a").at(0)["stored"], false);
    EXPECT_EQ(Events(events, "history", "row-b").at(0)["stored"], true);

    const std::size_t at = errors.find("status page http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << errors;
    const int port = std::stoi(errors.substr(at + 29));
    // Row a's round 2 is 30 s away: nothing changes while the page is read.
    const auto metrics = vardex::testing::HttpGet(port, "/metrics");
    ASSERT_TRUE(metrics);
    const auto rounds = Samples(metrics->body, "vardex_host_rounds_total");
    EXPECT_EQ(rounds.at("row-a|not stored"), 1) << metrics->body;
    EXPECT_EQ(rounds.at("row-a|completed"), 0) << metrics->body;
    EXPECT_EQ(rounds.at("row-b|completed"), 1) << metrics->body;
    EXPECT_EQ(rounds.at("row-b|not stored"), 0) << metrics->body;
    const auto writes = Samples(metrics->body, "vardex_host_history_writes_total");
    EXPECT_EQ(writes.at("row-a|not stored"), 1) << metrics->body;
    EXPECT_EQ(writes.at("row-a|stored"), 0) << metrics->body;
    EXPECT_EQ(writes.at("row-b|stored"), 1) << metrics->body;

    const auto status = vardex::testing::HttpGet(port, "/api/status?cabinet=row-a");
    ASSERT_TRUE(status);
    const Json::Value a = ParseJson(status->body);
    EXPECT_EQ(Outcome(a["rounds"], "not stored"), 1u) << a["rounds"];
    EXPECT_EQ(Outcome(a["rounds"], "completed"), 0u) << a["rounds"];
    ASSERT_EQ(a["rounds"]["recent"].size(), 1u);
    EXPECT_EQ(Spelled(a["rounds"]["recent"][0]["outcome"].asString()), "not stored");
    EXPECT_EQ(Spelled(a["lastRound"]["outcome"].asString()), "not stored");
    EXPECT_NE(a["lastRound"]["reason"].asString().find("locked"), std::string::npos)
        << a["lastRound"];
    EXPECT_EQ(a["historyWrites"]["notStored"], 1);
    const auto siteStatus = vardex::testing::HttpGet(port, "/api/site");
    ASSERT_TRUE(siteStatus);
    const Json::Value cabinets = ParseJson(siteStatus->body)["cabinets"];
    EXPECT_EQ(Outcome(cabinets[0]["rounds"], "not stored"), 1u);
    EXPECT_EQ(Outcome(cabinets[1]["rounds"], "completed"), 1u);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(30s), 1) << "row-a's record was not stored";
    const std::string all = host.Errors();
    EXPECT_NE(all.find("row-a: summary: stopped by SIGTERM between rounds; 1 round: 1 completed, "
                       "0 failed, 1 record not stored; "),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("row-b: summary: stopped by SIGTERM between rounds; 1 round: 1 completed, "
                       "0 failed; "),
              std::string::npos)
        << all;
    const Json::Value summary = Events(events, "summary", "row-a").at(0);
    EXPECT_EQ(summary["rounds"], 1);
    EXPECT_EQ(summary["notStored"], 1);
    EXPECT_EQ(Events(events, "summary", "row-b").at(0)["notStored"], 0);
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records WHERE cabinet = 'row-a'"), 0);
}

// A site of three where row-b's peer answers request 3 with an exception
// and row-a and row-c share one healthy peer: every line of the plugin's
// one log names its device by number and peer, so row-b's round line, its
// refresh event, /api/status and /api/site carry the plugin's own reason,
// and the cabinets sharing a peer are told apart by their numbers.
TEST_F(round_outcome_host, in_a_site_a_failed_round_says_the_plugins_reason_for_its_cabinet_only) {
    const std::vector<int> healthy = Simulate(1);
    const std::vector<int> failing = Simulate(1, {"--fault", "exception-at=3"});
    ASSERT_EQ(healthy.size(), 1u);
    ASSERT_EQ(failing.size(), 1u);
    const std::string site =
        Site({{"row-a", healthy[0]}, {"row-b", failing[0]}, {"row-c", healthy[0]}});
    const std::string events = work_.File("site.jsonl");
    ChildProcess host(HostArgs({"--site", site, "--interval", "2", "--events", events,
                                "--no-records", "--http", "127.0.0.1:0"}));
    ASSERT_TRUE(WaitFor([&] {
        return Events(events, "refresh", "row-a").size() >= 2 &&
               Events(events, "refresh", "row-b").size() >= 2 &&
               Events(events, "refresh", "row-c").size() >= 2;
    })) << host.Errors();

    const std::string healthyPeer = "127.0.0.1:" + std::to_string(healthy[0]);
    const std::string failingPeer = "127.0.0.1:" + std::to_string(failing[0]);
    const std::map<std::string, std::string> prefixes = {
        {"row-a", "device 1 (" + healthyPeer + "): "},
        {"row-b", "device 2 (" + failingPeer + "): "},
        {"row-c", "device 3 (" + healthyPeer + "): "}};
    const std::string log = ReadWholeFile(work_.File("vardex306m_3.log"));
    std::map<std::string, std::size_t> completions;
    std::vector<std::string> failures;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        bool named = false;
        for (const auto& [cabinet, prefix] : prefixes) {
            if (line.rfind(prefix, 0) != 0) continue;
            named = true;
            if (line == prefix + "rvSize is 0") ++completions[cabinet];
            if (line.rfind(prefix + "round failed: ", 0) == 0) {
                EXPECT_EQ(cabinet, "row-b") << line;
                failures.push_back(line.substr(prefix.size() + 14));
            }
        }
        EXPECT_TRUE(named) << "a line that names no device of the site: " << line;
    }
    EXPECT_GE(completions["row-a"], 2u) << log;
    EXPECT_GE(completions["row-c"], 2u) << log;
    EXPECT_EQ(completions["row-b"], 0u) << log;
    ASSERT_GE(failures.size(), 2u) << log;
    const std::string reason = failures[0];
    EXPECT_EQ(reason.rfind("request 3 of 59 (register 1802, count 31): ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("request 3 of 59 (register 1802, count 31): ").size());

    const std::string errors = host.Errors();
    EXPECT_NE(errors.find("vardex-host: row-b: round 1 failed after "), std::string::npos)
        << errors;
    const std::size_t line = errors.find("vardex-host: row-b: round 1 failed after ");
    EXPECT_EQ(errors.substr(errors.find(" s: ", line) + 4, reason.size() + 1), reason + "\n")
        << errors;
    EXPECT_EQ(errors.find("do not name"), std::string::npos) << errors;
    EXPECT_NE(errors.find("vardex-host: row-b: plugin " VARDEX_PLUGIN_PATH "; peer " + failingPeer +
                          ", device 2 in the plugin's lines; "),
              std::string::npos)
        << "the start-up line says which lines are the cabinet's:\n"
        << errors;
    for (const std::string cabinet : {"row-a", "row-c"})
        EXPECT_NE(errors.find("vardex-host: " + cabinet + ": round 1 completed in "),
                  std::string::npos)
            << errors;
    for (const Json::Value& refresh : Events(events, "refresh", "row-b"))
        EXPECT_EQ(refresh["reason"], reason) << refresh;
    for (const std::string cabinet : {"row-a", "row-c"})
        for (const Json::Value& refresh : Events(events, "refresh", cabinet))
            EXPECT_FALSE(refresh.isMember("reason")) << refresh;

    const std::size_t at = errors.find("status page http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << errors;
    const int port = std::stoi(errors.substr(at + 29));
    for (const auto& [cabinet, prefix] : prefixes) {
        SCOPED_TRACE(cabinet);
        const auto status = vardex::testing::HttpGet(port, "/api/status?cabinet=" + cabinet);
        ASSERT_TRUE(status);
        const Json::Value last = ParseJson(status->body)["lastRound"];
        if (cabinet == "row-b") {
            EXPECT_EQ(last["outcome"], "failed") << last;
            EXPECT_EQ(last["reason"], reason) << last;
        } else {
            EXPECT_EQ(last["outcome"], "completed") << last;
            EXPECT_FALSE(last.isMember("reason")) << last;
        }
    }
    const auto siteStatus = vardex::testing::HttpGet(port, "/api/site");
    ASSERT_TRUE(siteStatus);
    const Json::Value cabinets = ParseJson(siteStatus->body)["cabinets"];
    ASSERT_EQ(cabinets.size(), 3u);
    EXPECT_EQ(cabinets[1]["lastRound"]["reason"], reason) << cabinets[1];
    EXPECT_FALSE(cabinets[0]["lastRound"].isMember("reason")) << cabinets[0];
    EXPECT_FALSE(cabinets[2]["lastRound"].isMember("reason")) << cabinets[2];

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(30s), 1) << "row-b failed every round";
}

// SIGTERM while a peer drips its first answer (one byte every 400 ms): the
// round is left, counted as started and unfinished, and the run, polling
// until stopped, fails: no round completed. In a site, the slow cabinet's
// round also counts as a round started on time.
TEST_F(round_outcome_host, a_stop_during_the_first_round_leaves_it_unfinished_and_fails_the_run) {
    {
        SCOPED_TRACE("one cabinet");
        const std::vector<int> slow = Simulate(1, {"--fault", "slow-at=1"});
        ASSERT_EQ(slow.size(), 1u);
        WriteWholeFile(work_.File("config.json"), Device(slow[0], "one"));
        const std::string events = work_.File("one.jsonl");
        ChildProcess host(HostArgs({"--config", work_.File("config.json"), "--workdir",
                                    work_.File("one"), "--events", events}));
        ASSERT_TRUE(host.WaitForErrors("vardex-host: plugin ", 30s)) << host.Errors();
        std::this_thread::sleep_for(1s);  // into the first answer
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(30s), 1) << host.Errors();
        EXPECT_NE(host.Errors().find(
                      "vardex-host: summary: stopped by SIGTERM during RefreshStatus: round 1 left "
                      "unfinished (nothing more of it is published or stored); 1 round: 0 "
                      "completed, 0 failed, 1 left unfinished; "),
                  std::string::npos)
            << host.Errors();
        const std::vector<Json::Value> summary = Events(events, "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(summary[0]["rounds"], 1);
        EXPECT_EQ(summary[0]["unfinished"], 1);
        EXPECT_EQ(summary[0]["completed"], 0);
        EXPECT_TRUE(Events(events, "refresh").empty());
    }
    {
        SCOPED_TRACE("a site");
        const std::vector<int> slow = Simulate(1, {"--fault", "slow-at=1"});
        ASSERT_EQ(slow.size(), 1u);
        const std::string site = Site({{"row-s", slow[0]}});
        const std::string events = work_.File("site.jsonl");
        ChildProcess host(HostArgs({"--site", site, "--events", events}));
        ASSERT_TRUE(host.WaitForErrors("row-s: plugin ", 30s)) << host.Errors();
        std::this_thread::sleep_for(1s);
        host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(30s), 1) << host.Errors();
        const std::string errors = host.Errors();
        EXPECT_NE(errors.find("row-s: summary: stopped by SIGTERM during RefreshStatus: round 1 "
                              "left unfinished (nothing more of it is published or stored); 1 "
                              "round: 0 completed, 0 failed, 1 left unfinished (1 on time, 0 "
                              "late); "),
                  std::string::npos)
            << errors;
        EXPECT_NE(errors.find("vardex-host: site summary: 1 cabinet, 1 thread; stopped by SIGTERM "
                              "during RefreshStatus; 1 round: 0 completed, 1 left unfinished; 1 "
                              "on time, 0 late"),
                  std::string::npos)
            << errors;
        const Json::Value summary = Events(events, "summary", "row-s").at(0);
        EXPECT_EQ(summary["rounds"], 1);
        EXPECT_EQ(summary["unfinished"], 1);
        EXPECT_EQ(summary["onTime"].asUInt() + summary["late"].asUInt(), 1u);
        const Json::Value total = Events(events, "site").at(0);
        EXPECT_EQ(total["rounds"], 1);
        EXPECT_EQ(total["unfinished"], 1);
    }
}

// SIGTERM as a site of 2000 cabinets starts them one after another (a
// start takes milliseconds each, seconds in all): the stop is said to be
// during the start, with how many had started, and the run fails, as a
// stop before the device runs does.
TEST_F(round_outcome_host, a_stop_during_a_sites_start_says_so_and_fails_the_run) {
    constexpr int kCabinets = 2000;
    WriteWholeFile(work_.File("w/ini/5156.ini"), kSignalFile);
    std::string text = "{\"cabinets\": [";
    for (int i = 0; i < kCabinets; ++i)
        text += std::string(i == 0 ? "" : ",") + "{\"name\": \"row-" + std::to_string(i) +
                "\", \"device\": {\"appSetting\": {\"b_mode\": 1}, \"peer\": {\"address\": "
                "\"127.0.0.1\", \"port\": 1}}, \"workdir\": \"w\"}";
    WriteWholeFile(work_.File("site.json"), text + "]}");
    const std::string events = work_.File("site.jsonl");
    ChildProcess host(HostArgs(
        {"--site", work_.File("site.json"), "--events", events, "--events-only", "summary,site"}));
    ASSERT_TRUE(host.WaitForErrors("row-0: plugin ", 60s)) << host.Errors();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(60s), 1) << host.Errors().substr(0, 2000);
    const std::string errors = host.Errors();
    EXPECT_NE(
        errors.find("vardex-host: row-0: summary: stopped by SIGTERM during the start, before "
                    "polling; 0 rounds: "),
        std::string::npos)
        << errors.substr(0, 2000);
    EXPECT_EQ(errors.find("between rounds"), std::string::npos);
    const std::vector<Json::Value> site = Events(events, "site");
    ASSERT_EQ(site.size(), 1u);
    const std::string stop = site[0]["stop"].asString();
    EXPECT_EQ(stop.rfind("stopped by SIGTERM during the start, ", 0), 0u) << stop;
    EXPECT_NE(stop.find(" of 2000 cabinets started"), std::string::npos) << stop;
    EXPECT_NE(errors.find("vardex-host: site summary: 2000 cabinets, 4 threads; " + stop +
                          "; 0 "
                          "rounds: 0 completed; "),
              std::string::npos)
        << errors.substr(errors.size() > 2000 ? errors.size() - 2000 : 0);
    const std::size_t started = std::stoul(stop.substr(stop.rfind(", ") + 2));
    EXPECT_EQ(Events(events, "summary").size(), started) << "one summary for each cabinet started";
    EXPECT_EQ(site[0]["rounds"], 0);
}

}  // namespace
