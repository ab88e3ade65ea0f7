// vardex-host as a process and the files around it: its --pid-file, written
// once it runs, held against a second host, removed however it ends; and a
// site file refused before anything starts.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::RunToEnd;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
    for (const auto end = std::chrono::steady_clock::now() + bound;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return done();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class host_process_files : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(work_.File("ini"));
        WriteSignalFile("T1=ABCDEFGHIJ,Supply temperature\n");
        WriteConfig("1");  // nothing listens on port 1 of the loopback
    }
    void WriteSignalFile(const std::string& analog) {
        WriteWholeFile(work_.File("ini/5156.ini"),
                       "[AI]\n" + analog + "[ALARM]\n空调#3 告警_风机12故障=0604039\n");
    }
    void TearDown() override {
        if (!sim_) return;
        sim_->Signal(SIGTERM);
        EXPECT_EQ(sim_->Wait(20s), 0);
    }

    void WriteConfig(const std::string& port) {
        WriteWholeFile(config_, R"({"appSetting": {"b_mode": 1}, "peer": {"address": )"
                                R"("127.0.0.1", "port": )" +
                                    port + "}}");
    }
    void StartSimulator(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {VARDEX_SIM_PATH, "--port", "0", "--duration", "120"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<ChildProcess>(argv);
        const std::string listening = sim_->WaitForLine("listening on ", 20s);
        ASSERT_FALSE(listening.empty()) << sim_->Errors();
        WriteConfig(listening.substr(listening.rfind(':') + 1));
    }
    std::vector<std::string> Host(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {VARDEX_HOST_PATH, "--plugin",     VARDEX_PLUGIN_PATH,
                                         "--config",       config_,        "--workdir",
                                         work_.Path(),     "--plugin-log", work_.File("plugin.log"),
                                         "--pid-file",     pidFile_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Once the host runs, the file holds its process id.
    bool Written(const ChildProcess& host) const {
        return WaitFor([&] {
            return Exists(pidFile_) && ReadWholeFile(pidFile_) == std::to_string(host.Pid()) + "\n";
        });
    }

    const TempDir work_;
    const std::string config_ = work_.File("cabinet.json");
    const std::string pidFile_ = work_.File("host.pid");
    std::unique_ptr<ChildProcess> sim_;
};

// A second host given the file while the first runs is refused before it
// starts anything, whatever else it is given, and the file stays the
// first's; it goes when the first ends.
TEST_F(host_process_files, a_running_host_holds_its_pid_file_against_a_second) {
    StartSimulator();
    ChildProcess first(Host({"--interval", "0.2"}));
    ASSERT_TRUE(Written(first)) << first.Errors();

    const Finished second = RunToEnd(Host({"--rounds", "1", "--history", work_.File("h.db")}));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.errors, "vardex-host: --pid-file " + pidFile_ +
                                 ": another vardex-host (process " + std::to_string(first.Pid()) +
                                 ") runs with it: stop it first, or give another file\n");
    EXPECT_FALSE(Exists(work_.File("h.db"))) << "the second host went on";
    EXPECT_EQ(ReadWholeFile(pidFile_), std::to_string(first.Pid()) + "\n");

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(30s), 0) << first.Errors();
    EXPECT_FALSE(Exists(pidFile_));
}

// However the host ends, its pid file goes with it: the rounds done, a
// round that failed, a start that failed before the id was written, a stop
// between rounds and one that leaves a slow plugin call (the host ends
// without unwinding then). A file a host that died left is taken over.
TEST_F(host_process_files, the_pid_file_goes_however_the_host_ends) {
    enum Stop { None, BetweenRounds, InASlowRound };
    struct Case {
        const char* name;
        bool peer;  // else nothing listens
        std::vector<std::string> simulator;
        std::vector<std::string> host;
        Stop stop;  // SIGTERM once the id is written
        int status;
        std::string analog = "T1=ABCDEFGHIJ,Supply temperature\n";  // the signal file's [AI]
        std::string left = "";  // what an earlier host left in the file
    };
    const Case cases[] = {
        {"rounds done", true, {}, {"--rounds", "2", "--interval", "0"}, None, 0},
        {"a round failed", false, {}, {"--rounds", "1"}, None, 1},
        {"the settings did not load", true, {}, {"--rounds", "1"}, None, 1, "; none yet\n"},
        {"stopped between rounds", true, {}, {"--interval", "0.2"}, BetweenRounds, 0},
        {"stopped in a slow round",
         true,
         {"--fault", "slow-at=1"},
         {"--rounds", "1"},
         InASlowRound,
         1},
        {"left by a host that died",
         true,
         {},
         {"--interval", "0.2"},
         BetweenRounds,
         0,
         "T1=ABCDEFGHIJ,Supply temperature\n",
         "4194000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.peer) StartSimulator(c.simulator);
        WriteSignalFile(c.analog);
        if (!c.left.empty()) WriteWholeFile(pidFile_, c.left);
        ChildProcess host(Host(c.host));
        if (c.stop != None) {
            ASSERT_TRUE(Written(host)) << host.Errors();
            if (c.stop == InASlowRound) std::this_thread::sleep_for(1s);
            host.Signal(SIGTERM);
        }
        EXPECT_EQ(host.Wait(60s), c.status) << host.Errors();
        EXPECT_FALSE(Exists(pidFile_)) << host.Errors();
        if (c.stop == InASlowRound) {
            EXPECT_NE(host.Errors().find("stopped by SIGTERM during RefreshStatus"),
                      std::string::npos)
                << "the round was not left: " << host.Errors();
        }
        if (!c.left.empty()) {
            EXPECT_EQ(host.Errors().rfind("vardex-host: --pid-file " + pidFile_ +
                                              " named process 4194000, a host that has ended "
                                              "without removing it (it held no lock): taken "
                                              "over\n",
                                          0),
                      0u)
                << host.Errors();
        }

        TearDown();
        sim_.reset();
        WriteConfig("1");
    }
}

// A file that is no pid file (the configuration, by a slip) is refused and
// left as it was.
TEST_F(host_process_files, a_file_that_holds_something_else_is_left_alone) {
    const std::string notes = work_.File("notes.txt");
    WriteWholeFile(notes, "the cabinet's notes\n");
    const Finished run =
        RunToEnd({VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--config", config_,
                  "--plugin-log", work_.File("plugin.log"), "--pid-file", notes, "--rounds", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "vardex-host: --pid-file " + notes +
                              " holds something other than a process id (nothing was written "
                              "over it): give a file of the host's own\n");
    EXPECT_EQ(ReadWholeFile(notes), "the cabinet's notes\n");
}

// A file the run reads named as the pid file is refused before it is
// opened, as any written file that is also read.
TEST_F(host_process_files, the_configuration_as_pid_file_is_refused_untouched) {
    const std::string before = ReadWholeFile(config_);
    const Finished run = RunToEnd({VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--config",
                                   config_, "--plugin-log", work_.File("plugin.log"), "--pid-file",
                                   config_, "--rounds", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--pid-file " + config_ + " names the same file as --config"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(ReadWholeFile(config_), before);
}

// A site file with a member twice stops the host before anything starts:
// one line, status 2, as any other fault of the site file.
TEST_F(host_process_files, a_site_file_with_a_member_twice_is_refused_with_status_2) {
    const std::string site = work_.File("site.json");
    WriteWholeFile(site, R"({"cabinets": [{"name": "row-a", "config": "cabinet.json"}],)"
                         "\n"
                         R"( "cabinets": [{"name": "row-b", "config": "cabinet.json"}]})");
    const Finished run = RunToEnd({VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--site", site,
                                   "--plugin-log", work_.File("plugin.log"), "--rounds", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "vardex-host: site " + site +
                              ": line 2, column 2: member \"cabinets\" is given twice in one "
                              "object: give it once\n");
    EXPECT_FALSE(Exists(work_.File("plugin.log"))) << "the host went on";
}

}  // namespace
