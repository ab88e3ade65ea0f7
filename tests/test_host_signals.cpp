// vardex-host and its signals: a stop at once, in a slow round and before
// the device runs; SIGHUP opening the output files anew.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/reference_host_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::testing::ChildProcess;
using vardex::testing::kEmulated;
using vardex::testing::Only;
using vardex::testing::ReadEvents;
using vardex::testing::reference_host;
using vardex::testing::WaitFor;

// SIGTERM or SIGINT ends the run at once, also while a slow peer holds a
// round (one byte every 400 ms: the first answer alone takes 38 s), with
// the summary.
TEST_F(reference_host, a_stop_signal_ends_the_run_at_once_even_during_a_slow_round) {
    const auto bound = kEmulated ? 3s : 1s;
    {
        SCOPED_TRACE("SIGTERM during a slow round");
        StartSimulator({"--fault", "slow-at=1"});
        const std::string events = work_.File("slow.jsonl");
        ChildProcess host(Host({"--rounds", "2", "--interval", "0", "--events", events}));
        ASSERT_TRUE(WaitFor(
            [&] { return host.Errors().find("vardex-host: plugin ") != std::string::npos; }));
        std::this_thread::sleep_for(1s);  // into the first answer
        const auto signalled = Clock::now();
        host.Signal(SIGTERM);
        const int status = host.Wait(30s);
        const auto took = Clock::now() - signalled;
        EXPECT_LT(took, bound) << std::chrono::duration<double>(took).count() << " s";
        EXPECT_EQ(status, 1) << "2 rounds asked for, none completed";
        EXPECT_NE(host.Errors().find(
                      "vardex-host: summary: stopped by SIGTERM during RefreshStatus: round 1 left "
                      "unfinished (nothing more of it is published or stored); 1 round: 0 "
                      "completed, 0 failed, 1 left unfinished"),
                  std::string::npos)
            << host.Errors();
        const auto all = ReadEvents(events);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back()["event"], "summary");
        EXPECT_TRUE(Only(all, "publish").empty());
    }
    {
        SCOPED_TRACE("SIGINT between rounds");
        StartSimulator();
        ChildProcess host(Host({"--interval", "60"}));
        ASSERT_TRUE(
            WaitFor([&] { return host.Errors().find("round 1 completed") != std::string::npos; }));
        const auto signalled = Clock::now();
        host.Signal(SIGINT);
        const int status = host.Wait(30s);
        EXPECT_LT(Clock::now() - signalled, bound);
        EXPECT_EQ(status, 0) << "run until stopped, every round completed";
        EXPECT_NE(
            host.Errors().find(
                "vardex-host: summary: stopped by SIGINT between rounds; 1 round: 1 completed"),
            std::string::npos)
            << host.Errors();
    }
}

// A stop signal is honoured from the host's first moment: a step of the
// start that waits for good (loading a "plugin" that is a named pipe) ends
// at once, with one line.
TEST_F(reference_host, a_stop_signal_is_honoured_before_the_device_runs) {
    ASSERT_EQ(mkfifo(work_.File("plugin-pipe").c_str(), 0600), 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ChildProcess host({VARDEX_HOST_PATH, "--plugin", work_.File("plugin-pipe"), "--config",
                           work_.File("config.json"), "--rounds", "1"});
        std::this_thread::sleep_for(1s);  // waiting on the pipe by now
        const auto signalled = Clock::now();
        host.Signal(signal);
        EXPECT_EQ(host.Wait(30s), 1);
        EXPECT_LT(Clock::now() - signalled, kEmulated ? 3s : 1s);
        EXPECT_EQ(host.Errors(), "vardex-host: stopped by " +
                                     std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                     " during loading the plugin; nothing polled\n");
    }
}

// SIGHUP, as logrotate sends it after moving the files away, opens the
// events and the plugin's log anew; the run goes on and ends with its
// summary.
TEST_F(reference_host, sighup_opens_the_output_files_anew_and_the_run_goes_on) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(Host({"--interval", "0.2", "--events", events}));
    ASSERT_TRUE(WaitFor([&] { return !Only(ReadEvents(events), "refresh").empty(); }))
        << host.Errors();
    std::filesystem::rename(events, events + ".1");
    std::filesystem::rename(work_.File("vardex306m_3.log"), work_.File("vardex306m_3.log.1"));
    host.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] {
        return std::filesystem::exists(events) && !Only(ReadEvents(events), "refresh").empty();
    })) << host.Errors();
    EXPECT_NE(host.Errors().find("vardex-host: SIGHUP: opened again: " +
                                 work_.File("vardex306m_3.log") + ", " + events),
              std::string::npos)
        << host.Errors();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(30s), 0) << host.Errors();
    const auto before = ReadEvents(events + ".1");
    const auto after = ReadEvents(events);
    EXPECT_EQ(before.front()["event"], "init");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back()["event"], "summary");
    EXPECT_NE(PluginLog().find("rvSize is 0\n"), std::string::npos)
        << "the plugin's lines go on in the new file";
    EXPECT_NE(host.Errors().find("vardex-host: summary: stopped by SIGTERM"), std::string::npos)
        << host.Errors();
}

}  // namespace
