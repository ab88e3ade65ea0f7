// Every file a run of vardex-host writes is held against every file it
// reads, in one cabinet's run and for every cabinet of a site, through
// symbolic links; the files it writes are opened again on SIGHUP under the
// paths resolved when it started, whatever the working directory is then.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/host/output/output_stream.h"

namespace {

using namespace std::chrono_literals;
using vardex::testing::ChildProcess;
using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::RunToEnd;
using vardex::testing::TempDir;
using vardex::testing::WorkingDirectory;
using vardex::testing::WriteWholeFile;

const std::string kSignalFile =
    "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n列头柜#空调 第一主路U1上限=0101001\n";
const std::string kPeer = "\"peer\": {\"address\": \"127.0.0.1\", \"port\": 1502}";

// Polls check every 10 ms until it holds or the timeout passes, then tries once more after the
// deadline, so a condition that came true during the last sleep still counts; with the default 30
// s that is roughly 3000 polls.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

// A cabinet's configuration and working directory, and a site of two:
// row-a from a configuration file, row-b inline; a "plugin" that is never
// loaded, as every case is refused before.
class run_files : public ::testing::Test {
protected:
    // Each of w, a and b gets an ini/5156.ini: w is the single cabinet's --workdir, and a and b
    // are the workdirs that s.json gives row-a and row-b.
    void SetUp() override {
        for (const char* dir : {"w", "a", "b"}) {
            std::filesystem::create_directories(work_.File(std::string(dir) + "/ini"));
            WriteWholeFile(work_.File(std::string(dir) + "/ini/5156.ini"), kSignalFile);
        }
        WriteWholeFile(work_.File("c.json"), "{\"appSetting\": {\"b_mode\": 1}}");
        WriteWholeFile(work_.File("row-a.json"), "{" + kPeer + "}");
        // The site file names row-a.json, a and b relatively, yet the first test expects messages
        // with paths under work_ without setting any working directory.
        WriteWholeFile(work_.File("s.json"),
                       "{\"cabinets\": [{\"name\": \"row-a\", \"config\": \"row-a.json\", "
                       "\"workdir\": \"a\"}, {\"name\": \"row-b\", \"device\": {" +
                           kPeer + "}, \"workdir\": \"b\"}]}");
        // This file is plain text, not a shared object; every case must exit with status 2 before
        // the host tries to load it.
        WriteWholeFile(work_.File("p.so"), "not a plugin");
    }

    // The test cases append their own flags after these. When a case repeats --workdir, the later
    // value is the one that counts: the fourth case passes --workdir a and expects a's signal
    // file.
    std::vector<std::string> Cabinet() const {
        return {VARDEX_HOST_PATH,     "--plugin",  work_.File("p.so"), "--config",
                work_.File("c.json"), "--workdir", work_.File("w")};
    }
    std::vector<std::string> Site() const {
        return {VARDEX_HOST_PATH, "--plugin", work_.File("p.so"), "--site", work_.File("s.json")};
    }

    TempDir work_;
};

// A refused run must write nothing. That covers an output whose file does not yet exist, such as
// h.db, and a name that reaches a file read only through a symbolic link.
TEST_F(run_files, a_file_written_over_a_file_read_is_refused_for_every_cabinet) {
    // This link has an absolute target. The next link has a relative target, which is resolved
    // against the link's own directory, work_, so to-a.log reaches a's signal file whatever the
    // host's working directory is.
    std::filesystem::create_symlink(work_.File("b/ini/5156.ini"), work_.File("to-b.jsonl"));
    std::filesystem::create_symlink("a/ini/5156.ini", work_.File("to-a.log"));
    const std::string w = work_.File("w/ini/5156.ini");
    const std::string a = work_.File("a/ini/5156.ini");
    const std::string b = work_.File("b/ini/5156.ini");
    // Each case uses site to choose between Site() and Cabinet(), appends args to that argument
    // list, and gives in says the message expected after "vardex-host: ".
    const struct {
        const char* name;
        bool site;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"events into the signal file",
         false,
         {"--events", w},
         "--events " + w + " names the same file as the signal file " + w},
        {"plugin log into the configuration",
         false,
         {"--plugin-log", work_.File("c.json")},
         "--plugin-log " + work_.File("c.json") + " names the same file as --config " +
             work_.File("c.json")},
        {"history into the plugin",
         false,
         {"--history", work_.File("p.so")},
         "--history " + work_.File("p.so") + " names the same file as --plugin " +
             work_.File("p.so")},
        {"events through a link into the signal file",
         false,
         {"--events", work_.File("to-a.log"), "--workdir", work_.File("a")},
         "--events " + work_.File("to-a.log") + " names the same file as the signal file " + a},
        {"events into a cabinet's signal file",
         true,
         {"--events", a},
         "--events " + a + " names the same file as cabinet row-a's signal file " + a},
        {"plugin log into the second cabinet's signal file",
         true,
         {"--plugin-log", b},
         "--plugin-log " + b + " names the same file as cabinet row-b's signal file " + b},
        {"events through a link into a signal file",
         true,
         {"--events", work_.File("to-b.jsonl")},
         "--events " + work_.File("to-b.jsonl") +
             " names the same file as cabinet row-b's signal file " + b},
        {"plugin log through a relative link",
         true,
         {"--plugin-log", work_.File("to-a.log")},
         "--plugin-log " + work_.File("to-a.log") +
             " names the same file as cabinet row-a's signal file " + a},
        {"history into a cabinet's configuration",
         true,
         {"--history", work_.File("row-a.json")},
         "--history " + work_.File("row-a.json") +
             " names the same file as cabinet row-a's "
             "configuration " +
             work_.File("row-a.json")},
        {"events into the site file",
         true,
         {"--events", work_.File("s.json")},
         "--events " + work_.File("s.json") + " names the same file as --site " +
             work_.File("s.json")},
        {"events into the history",
         true,
         {"--history", work_.File("h.db"), "--events", work_.File("h.db")},
         "--events " + work_.File("h.db") + " names the same file as --history " +
             work_.File("h.db")},
    };
    // SCOPED_TRACE adds the case's name to any failure inside the loop, so a failing row can be
    // told apart from the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.site ? Site() : Cabinet();
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = RunToEnd(argv);
        // Each refusal exits with status 2, writes exactly one line on stderr and writes nothing
        // on stdout.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, "vardex-host: " + c.says + "\n");
        EXPECT_EQ(run.output, "");
    }
    // Each signal file must still hold exactly kSignalFile, which shows that no refused run opened
    // it for writing.
    for (const std::string& file : {w, a, b})
        EXPECT_EQ(ReadWholeFile(file), kSignalFile) << "untouched: " << file;
    // The clash between --history and --events is found before either output is created.
    EXPECT_FALSE(std::filesystem::exists(work_.File("h.db")));
}

// A relative name given where the host starts is resolved there once: in
// a run whose working directory becomes the cabinet's, the message names
// the file by its whole path.
TEST_F(run_files, relative_names_are_resolved_from_where_the_host_starts) {
    // The relative names below, such as p.so and c.json, are read against work_, because that is
    // where the host is started.
    const WorkingDirectory here(work_.Path());
    // The --workdir is w, but the name w/ini/5156.ini is resolved from the starting directory. It
    // therefore equals w's signal file, and both are reported by their full paths.
    const Finished cabinet = RunToEnd({VARDEX_HOST_PATH, "--plugin", "p.so", "--config", "c.json",
                                       "--workdir", "w", "--events", "w/ini/5156.ini"});
    EXPECT_EQ(cabinet.status, 2);
    EXPECT_EQ(cabinet.errors, "vardex-host: --events " + work_.Path() +
                                  "/w/ini/5156.ini names the same file as the signal file " +
                                  work_.Path() + "/w/ini/5156.ini\n");
    // Resolved from work_, b/ini/5156.ini is row-b's signal file. Only the wording of the clash is
    // checked, not the paths it names.
    const Finished site = RunToEnd({VARDEX_HOST_PATH, "--plugin", "p.so", "--site", "s.json",
                                    "--plugin-log", "b/ini/5156.ini"});
    EXPECT_EQ(site.status, 2);
    EXPECT_NE(site.errors.find("names the same file as cabinet row-b's signal file"),
              std::string::npos)
        << site.errors;
}

// The stream a file was opened as is opened again under the same file
// after the working directory changed, as logrotate's SIGHUP asks.
TEST(output_reopen, a_relative_name_is_opened_again_where_it_was_first_opened) {
    const TempDir started;
    const TempDir elsewhere;
    std::unique_ptr<vardex::host::OutputStream> stream;
    {
        const WorkingDirectory here(started.Path());
        stream = vardex::host::OutputStream::AppendTo("events.jsonl", "events");
    }
    EXPECT_EQ(stream->Path(), started.File("events.jsonl"));
    // From here on the working directory is elsewhere, so reopening by the relative name would
    // create the file there; the last check of this test rules that out.
    const WorkingDirectory there(elsewhere.Path());
    ASSERT_TRUE(stream->WriteLine("before"));
    // This imitates logrotate. The open stream keeps writing to the moved file until Reopen is
    // called, which is why "before" ends up in events.jsonl.1.
    std::filesystem::rename(started.File("events.jsonl"), started.File("events.jsonl.1"));
    std::string reason;
    // Reopen reports a failure through its return value and gives the cause in reason.
    ASSERT_TRUE(stream->Reopen(reason)) << reason;
    ASSERT_TRUE(stream->WriteLine("after"));
    EXPECT_EQ(ReadWholeFile(started.File("events.jsonl.1")), "before\n");
    EXPECT_EQ(ReadWholeFile(started.File("events.jsonl")), "after\n");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.File("events.jsonl")));
}

// The host itself: relative --events and --plugin-log, a --workdir of its
// own; logrotate moves both away and sends SIGHUP. They are made again
// where the host started, never in the working directory.
TEST(output_reopen, sighup_makes_the_files_again_where_the_host_started) {
    const TempDir work;
    std::filesystem::create_directories(work.File("ws/ini"));
    WriteWholeFile(work.File("ws/ini/5156.ini"), kSignalFile);
    WriteWholeFile(work.File("c.json"), "{\"appSetting\": {\"b_mode\": 1}}");
    const WorkingDirectory here(work.Path());
    // This test uses the real plugin rather than the fake p.so. Both output names are relative
    // while --workdir is ws, so a file opened against the working directory would land in ws.
    ChildProcess host({VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--config", "c.json",
                       "--workdir", "ws", "--interval", "0.2", "--events", "ev.jsonl",
                       "--plugin-log", "plug.log"});
    // The test waits for a refresh event so that ev.jsonl has been written before it is moved
    // away.
    ASSERT_TRUE(WaitFor([&] {
        return std::filesystem::exists("ev.jsonl") &&
               ReadWholeFile("ev.jsonl").find("\"refresh\"") != std::string::npos;
    })) << host.Errors();
    std::filesystem::rename("ev.jsonl", "ev.jsonl.1");
    std::filesystem::rename("plug.log", "plug.log.1");
    host.Signal(SIGHUP);
    // The expected line gives plug.log before ev.jsonl, both as full paths under work.
    const std::string said = "vardex-host: SIGHUP: opened again: " + work.File("plug.log") + ", " +
                             work.File("ev.jsonl");
    EXPECT_TRUE(host.WaitForErrors(said, 30s)) << host.Errors();
    // A new refresh event in the fresh ev.jsonl shows that rounds go on after the SIGHUP.
    EXPECT_TRUE(WaitFor([&] {
        return std::filesystem::exists("ev.jsonl") &&
               ReadWholeFile("ev.jsonl").find("\"refresh\"") != std::string::npos;
    })) << host.Errors();
    host.Signal(SIGTERM);
    host.Wait(30s);
    // plug.log is made again in work, and neither output appears in ws.
    EXPECT_TRUE(std::filesystem::exists("plug.log"));
    EXPECT_FALSE(std::filesystem::exists("ws/ev.jsonl"));
    EXPECT_FALSE(std::filesystem::exists("ws/plug.log"));
}

}  // namespace
