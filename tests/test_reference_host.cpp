// vardex-host against vardex-sim on the loopback, as a person runs them:
// the events contract, alarms raised and cleared, history across runs,
// cached records and control commands, what each failed round says and the
// exit status, clean output streams, the signal file check, the tables,
// stop signals, and every refused command line.
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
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
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"
#include "tools/host/history/history_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vardex::testing::ChildProcess;
using vardex::testing::Database;
using vardex::testing::Finished;
using vardex::testing::ReadWholeFile;
using vardex::testing::RunToEnd;
using vardex::testing::TempDir;
using vardex::testing::WriteWholeFile;

// The signal file each test starts from. The single [AI] entry keeps that section non-empty, since
// an [AI] holding only a comment makes InitSetting fail with "No such node (AI)". The two [ALARM]
// lines give ids to two of the 570 points, which is why runs report "2 of 570 alarm points
// configured" and why the points of registers 1695 and 3463 are reported with their ids.
const std::string kSignalFile =
    "[AI]\n"
    "T1=ABCDEFGHIJ,Supply temperature\n"
    "[ALARM]\n"
    "列头柜#空调 第一主路U1上限=0101001\n"
    "空调#3 告警_风机12故障=0604039\n";

// Programs run slower under the emulator; bounds on how soon something
// ends allow for it.
const bool kEmulated = std::string(VARDEX_TARGET_EMULATOR) != "";

// Splits at each newline with std::getline: a final newline adds no empty element, an empty text
// gives no lines, and a carriage return would stay at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts non-overlapping occurrences, resuming each search just past the previous match:
// Count("aaaa", "aa") finds positions 0 and 2 and returns 2, not 3.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Well-formed UTF-8, checked here independently of the host's own code.
bool WellFormedUtf8(const std::string& text) {
    // Walks the text one sequence at a time. The lead byte sets the length: below 0x80 one byte,
    // 0xC2 to 0xDF two, 0xE0 to 0xEF three, 0xF0 to 0xF4 four. Any other lead gives 0 and fails,
    // including a stray continuation byte 0x80 to 0xBF and the overlong leads 0xC0 and 0xC1. A
    // sequence running past the end also fails.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80                 ? 1
                        : c >= 0xc2 && c <= 0xdf ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        if (n == 0 || i + n > text.size()) return false;
        // Each byte after the lead must be a continuation byte of the form 10xxxxxx, which masking
        // with 0xC0 tests: 0xBF & 0xC0 is 0x80 and passes, while 0x41 & 0xC0 is 0x40 and fails.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        // For a one-byte sequence c1 is the lead itself, and no condition below can hold for a
        // lead under 0x80. For longer ones the second byte narrows the range: after 0xE0 it must
        // be at least 0xA0 (no overlong forms), after 0xED at most 0x9F (no surrogates), after
        // 0xF0 at least 0x90, and after 0xF4 at most 0x8F (nothing above U+10FFFF). So E0 80 80
        // fails although each byte has the right shape.
        const auto c1 = static_cast<unsigned char>(text[i + (n > 1 ? 1 : 0)]);
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
            (c == 0xf4 && c1 > 0x8f))
            return false;
        // Skips the whole checked sequence; i cannot pass text.size() because the length was
        // checked against it above.
        i += n;
    }
    return true;
}

// Whether text has the shape of pattern: 'd' a digit, '+' a sign, any
// other character itself.
bool Shaped(const std::string& text, const std::string& pattern) {
    // The lengths must match exactly, so the time pattern used below demands milliseconds and a
    // numeric offset. A time ending in Z, or one without the three fraction digits, fails here
    // before any character is compared.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char p = pattern[i];
        const char c = text[i];
        // The cast to unsigned char keeps std::isdigit defined for bytes above 0x7F, such as those
        // of UTF-8 text. A '+' in the pattern accepts either sign, so offsets both east and west
        // of UTC match.
        if (p == 'd'   ? !std::isdigit(static_cast<unsigned char>(c))
            : p == '+' ? c != '+' && c != '-'
                       : c != p)
            return false;
    }
    return true;
}

// Each line one JSON object in well-formed UTF-8; a failure names the line.
std::vector<Json::Value> ParseEventLines(const std::string& text) {
    // Keeps one entry per line, in order, even for a line that does not parse. A parse that throws
    // std::invalid_argument leaves a null value, which still goes in so that later lines keep
    // their positions. ADD_FAILURE records the failure and lets the test go on to report further
    // lines.
    std::vector<Json::Value> events;
    for (const std::string& line : Lines(text)) {
        Json::Value event;
        try {
            event = vardex::testing::ParseJson(line);
        } catch (const std::invalid_argument&) {
        }
        // A line must pass both checks. The UTF-8 check runs on the raw line, so raw non-UTF-8
        // bytes fail here even when the JSON reader accepted them.
        if (!WellFormedUtf8(line) || !event.isObject())
            ADD_FAILURE() << "not a JSON object in UTF-8: " << line.substr(0, 200);
        events.push_back(event);
    }
    return events;
}

// The events a file holds so far: a line the host is still writing is left
// for the next look.
std::vector<Json::Value> ReadEvents(const std::string& path) {
    const std::string text = ReadWholeFile(path);
    // Cuts the text just after its last newline. When the file has no newline at all, rfind gives
    // npos, and npos + 1 wraps to 0, so nothing is parsed. For the text "{a}\n{b" only the first
    // line is read.
    return ParseEventLines(text.substr(0, text.rfind('\n') + 1));
}

std::vector<std::string> Names(const std::vector<Json::Value>& events) {
    std::vector<std::string> names;
    // An event without an "event" member reads as the empty string, because indexing a const
    // Json::Value with a missing key yields null and a null value's asString is empty.
    for (const Json::Value& event : events) names.push_back(event["event"].asString());
    return names;
}

std::vector<Json::Value> Only(const std::vector<Json::Value>& events, const std::string& name) {
    // Keeps the events in file order, so Only(all, "control")[k] is the k-th control event the
    // host wrote.
    std::vector<Json::Value> matching;
    for (const Json::Value& event : events)
        if (event["event"].asString() == name) matching.push_back(event);
    return matching;
}

// The record without its time stamp, as hex.
std::string WithoutStamp(const Json::Value& event) {
    // Each byte is two hex digits, so the first 2 × kStampOffset characters are every byte before
    // the stamp; with kStampOffset at 3594 that is 7188 characters. Records of different rounds
    // differ in their stamps, so comparisons of content use this.
    return event["record"].asString().substr(0, 2 * vardex::kStampOffset);
}

// Waits until check() holds; false after the timeout.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout = 30s) {
    // Polls every 10 ms until the deadline, then checks once more, so a condition that became true
    // during the last sleep still counts.
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

// Waits until the events file holds the refresh event of poll call.
bool WaitForRefresh(const std::string& events, int call) {
    // Rereads the whole events file on each poll and looks for a refresh event whose "call" equals
    // the given count. WaitForRefresh(events, 2) therefore returns once the second round has
    // ended, whether it completed or failed.
    return WaitFor([&] {
        for (const Json::Value& event : Only(ReadEvents(events), "refresh"))
            if (event["call"] == call) return true;
        return false;
    });
}

// A loopback port that refuses connections: bound, never listening, held
// for the object's life so that nobody else takes it.
class RefusingPort {
public:
    // The sockaddr is zero-filled, so port 0 asks the kernel for a free port, which getsockname
    // then reads back. Because listen is never called, a connection attempt to that port is
    // refused at once. The bound socket keeps any other program from taking the port while this
    // object lives.
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        // sin_port is in network byte order; ntohs turns it into the number the tests write into
        // configurations and expected messages.
        port_ = ntohs(address.sin_port);
    }
    // Closing the descriptor frees the port. Copying is deleted so that no second object closes
    // the same descriptor.
    ~RefusingPort() { close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A loopback port that takes no more connections: listening with no room
// in its queue, which the test fills itself, so that a connect gets no
// answer at all (the kernel drops its SYN).
class UnansweredPort {
public:
    // Binds a free loopback port and listens with a backlog of 0, then connects three non-blocking
    // clients that nothing ever accepts. The accept queue is therefore occupied before the host
    // tries to connect.
    UnansweredPort() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on a loopback port");
        port_ = ntohs(address.sin_port);
        for (int& client : clients_) {
            // The socket is non-blocking, so connect returns at once, usually with EINPROGRESS.
            // Its result is not checked, because only the occupied queue matters.
            client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<const sockaddr*>(&address), length);
        }
        std::this_thread::sleep_for(200ms);  // the queue's places taken
    }
    // Closes the clients before the listener. Until this runs, the queue stays occupied for every
    // case that uses this port.
    ~UnansweredPort() {
        for (const int client : clients_) close(client);
        close(listener_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int Port() const { return port_; }

private:
    int listener_;
    // Zero-initialised, then each entry is replaced by a client socket in the constructor; all
    // three are held open for the object's life.
    int clients_[3] = {};
    int port_ = 0;
};

// A signal file listing every alarm point with an id.
std::string FullSignalFile(const std::string& firstId) {
    // Builds a signal file that gives every point of AlarmTable an id, in table order. The same
    // [AI] line as in the default file keeps InitSetting loading.
    std::string file = "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n";
    int n = 0;
    for (const vardex::AlarmPoint& point : vardex::AlarmTable())
        file += point.name + "=" + (n++ == 0 ? firstId : "ID" + std::to_string(n)) + "\n";
    return file;
}

// Each test runs in a temporary directory of its own, which SetUp makes the current directory and
// fills with config.json (mode 1, no peer) and ini/5156.ini. At most one simulator runs at a time
// in sim_. StartSimulator stops the previous one and rewrites the configuration with the new port.
// TearDown stops it and changes back to the directory the suite started in.
class ReferenceHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's programs start here: the plugin's log, by default in the
        // directory the host starts in, lands in the test's own directory.
        ASSERT_EQ(chdir(work_.Path().c_str()), 0);
        // No peer yet: a host run before StartSimulator has nothing to poll, which the "no peer"
        // failure case relies on.
        WriteConfig("");
        std::filesystem::create_directory(work_.File("ini"));
        // The signal file goes where the host's messages name it, ./ini/5156.ini under the working
        // directory; 5156 is also the data id the publications carry.
        WriteWholeFile(work_.File("ini/5156.ini"), kSignalFile);
    }

    // The configuration, with a peer at that port or without one.
    void WriteConfig(const std::string& port) {
        WriteWholeFile(
            work_.File("config.json"),
            "{\"appSetting\": {\"b_mode\": 1}" +
                (port.empty()
                     ? std::string()
                     : ", \"peer\": {\"address\": \"127.0.0.1\", \"port\": " + port + "}") +
                "}");
    }

    // Starts the simulator on a free port and points the configuration at it.
    void StartSimulator(const std::vector<std::string>& extra = {}) {
        // Stops any running simulator first, so sim_ never holds two.
        StopSimulator();
        // --port 0 lets the simulator take a free port. Extra arguments come after these, so a
        // later --port follows the --port 0 here, as when the link test restarts a simulator on
        // its old port.
        std::vector<std::string> argv = {VARDEX_SIM_PATH, "--port", "0", "--duration", "120"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<ChildProcess>(argv);
        const std::string listening = sim_->WaitForLine("listening on ", 20s);
        ASSERT_FALSE(listening.empty()) << sim_->Errors();
        simPort_ = listening.substr(listening.rfind(':') + 1);
        WriteConfig(simPort_);
    }

    // SIGTERM is expected to end the simulator with status 0 within 20 s. A failure there is
    // reported, but the simulator is released either way.
    void StopSimulator() {
        if (!sim_) return;
        sim_->Signal(SIGTERM);
        EXPECT_EQ(sim_->Wait(20s), 0);
        sim_.reset();
    }

    // Every host run gets the plugin, the fixture's configuration, and the test directory as its
    // working directory. Extra arguments are appended, so a test passes only what it varies.
    std::vector<std::string> Host(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {
            VARDEX_HOST_PATH,          "--plugin",  VARDEX_PLUGIN_PATH, "--config",
            work_.File("config.json"), "--workdir", work_.Path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Stops the simulator so that no child outlives the test, then changes back so the next test
    // starts where the suite started.
    void TearDown() override {
        StopSimulator();
        EXPECT_EQ(chdir(startedIn_.c_str()), 0);
    }

    // The plugin's lines of the runs so far, in the default log.
    std::string PluginLog() const { return ReadWholeFile(work_.File("vardex306m_3.log")); }

    // Initialised when the fixture is constructed, which GoogleTest does before SetUp, so it holds
    // the directory from before the chdir into the test's directory.
    const std::string startedIn_ = std::filesystem::current_path().string();

    // The test's own directory; config.json, ini/ and every file a test makes go in it.
    TempDir work_;
    // Null while no simulator runs; StopSimulator checks for that.
    std::unique_ptr<ChildProcess> sim_;
    std::string simPort_;  // the port the simulator listens on
};

// One round with register 1695 set to 1, so its point, which has an id, is raised. The expected
// order shows the round's calls into the host: publish, reset, one check per configured point,
// batch and history. Then comes the refresh that ends the round, followed by the host's alarm
// report, the --query answer and the summary.
TEST_F(ReferenceHost, full_round_reports_every_event_in_order) {
    StartSimulator({"--set", "1695=1"});
    const std::string events = work_.File("events.jsonl");
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--interval", "0", "--events", events, "--query"}));
    ASSERT_EQ(run.status, 0) << run.errors;

    // Asserted rather than expected, because the indices below assume exactly this order.
    const auto all = ReadEvents(events);
    ASSERT_EQ(Names(all), (std::vector<std::string>{"init", "init_setting", "publish", "reset",
                                                    "check_bool", "check_bool", "batch", "history",
                                                    "refresh", "alarm", "query", "summary"}));
    EXPECT_EQ(all[0]["result"], 1);
    const Json::Value& publish = all[2];
    // A record is 3601 bytes. It holds a 4-byte header, then registers 1682 to 3476 at two bytes
    // each: 1795 × 2 = 3590 bytes, ending at offset 3594, where the 7-byte stamp starts.
    EXPECT_EQ(publish["dataId"], 5156);
    EXPECT_EQ(publish["length"], 3601);
    EXPECT_EQ(publish["final"], false);
    EXPECT_EQ(publish["record"].asString().size(), 2u * 3601);
    // Each byte is two hex digits. Characters 0 to 7 are the 4 header bytes, which hold 5156 =
    // 0x1424 low byte first. Register 1695 sits at offset 4 + 2 × 13 = 30, so it starts at
    // character 60.
    EXPECT_EQ(publish["record"].asString().substr(0, 8), "24140000")
        << "data id 5156 in the header";
    // Register 1695 holds 1: offset 30, little-endian.
    EXPECT_EQ(publish["record"].asString().substr(60, 4), "0100");

    // The first check is for the configured point that is raised: level 2, state true, seq 1. Its
    // texts give the id twice and the name twice.
    const Json::Value& first = all[4];
    EXPECT_EQ(first["level"], 2);
    EXPECT_EQ(first["state"], true);
    EXPECT_EQ(first["seq"], 1);
    Json::Value texts(Json::arrayValue);
    for (const char* text :
         {"0101001", "0101001", "列头柜#空调 第一主路U1上限", "列头柜#空调 第一主路U1上限"})
        texts.append(text);
    EXPECT_EQ(first["texts"], texts);
    // The second check, for the other configured point, finds it not raised; seq counts the
    // round's checks, 1 then 2.
    EXPECT_EQ(all[5]["state"], false);
    EXPECT_EQ(all[5]["seq"], 2);
    EXPECT_EQ(all[6]["count"], 0);
    EXPECT_EQ(all[6]["result"], true) << "an alarm was raised in this round";
    EXPECT_EQ(all[7]["record"], publish["record"]);
    EXPECT_EQ(all[7]["stored"], true);
    // The refresh event is the round's return: result 0, completed, stored because the history was
    // written, and a non-negative number of seconds.
    const Json::Value& refresh = all[8];
    EXPECT_EQ(refresh["call"], 1);
    EXPECT_EQ(refresh["result"], 0);
    EXPECT_EQ(refresh["completed"], true);
    EXPECT_EQ(refresh["stored"], true);
    EXPECT_TRUE(refresh["seconds"].isDouble() && refresh["seconds"].asDouble() >= 0) << refresh;
    // The host's own alarm report, by name, once for the raised point.
    EXPECT_EQ(all[9]["name"], "列头柜#空调 第一主路U1上限");
    EXPECT_EQ(all[9]["state"], "raised");
    // --query asks for a value the plugin does not offer. Its answer is one of the three texts the
    // reentry test also accepts from Get_Value.
    EXPECT_EQ(all[10]["what"], "不支持变量");
    // The summary counts one round, completed, and one alarm raised.
    EXPECT_EQ(all[11]["rounds"], 1);
    EXPECT_EQ(all[11]["completed"], 1);
    EXPECT_EQ(all[11]["alarmsRaised"], 1);

    // Every event, whatever its kind, carries a local time with milliseconds and a numeric offset.
    for (const Json::Value& event : all)
        EXPECT_TRUE(Shaped(event["time"].asString(), "dddd-dd-ddTdd:dd:dd.ddd+dd:dd")) << event;

    // Standard error carries the host's readable lines: the alarm with its id, the start-up line
    // naming plugin and peer, the signal file's coverage, the round line and the summary.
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

// Three rounds one second apart. Between rounds the test drives register 3463 through the
// simulator's standard input. It waits for the simulator's echo, so each change is in place before
// the next round reads it: round 1 sees 0, round 2 sees 2, and round 3 sees 0 again.
TEST_F(ReferenceHost, alarm_raised_and_cleared_on_the_simulator_shows_up) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(Host({"--rounds", "3", "--interval", "1", "--events", events}));

    // Between rounds, raise the point, then clear it.
    ASSERT_TRUE(WaitForRefresh(events, 1));
    sim_->WriteInput("set 3463 2\n");
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 2", 5s).empty());
    ASSERT_TRUE(WaitForRefresh(events, 2));
    sim_->WriteInput("clear 3463\n");
    ASSERT_FALSE(sim_->WaitForLine("register 3463 = 0", 5s).empty());
    // The run ends by itself after its three rounds, with status 0 because each one completed.
    ASSERT_EQ(host.Wait(30s), 0) << host.Errors();

    // Picks this point's checks by name, the third text of each check, giving one state per round;
    // a value of 2 counts as raised.
    std::vector<bool> states;
    for (const Json::Value& check : Only(ReadEvents(events), "check_bool"))
        if (check["texts"][2] == "空调#3 告警_风机12故障")
            states.push_back(check["state"].asBool());
    EXPECT_EQ(states, (std::vector<bool>{false, true, false}));
    const std::string errors = host.Errors();
    const auto raised = errors.find("alarm raised: 空调#3 告警_风机12故障 [id 0604039]");
    const auto cleared = errors.find("alarm cleared: 空调#3 告警_风机12故障 [id 0604039]");
    EXPECT_NE(raised, std::string::npos) << errors;
    EXPECT_NE(cleared, std::string::npos) << errors;
    // In standard error, the raise comes before the clear, in round order.
    EXPECT_LT(raised, cleared);
}

// Alarms and the link are told when they change, not every round: the first
// round raises what is raised, configured or not; losing the cabinet and
// getting it back are one event each, with the reason and how long; the
// summary says what it last knew while the cabinet is unreachable. The
// events file can keep only these.
TEST_F(ReferenceHost, alarm_and_link_events_say_what_changed_and_the_summary_what_was_last_known) {
    // 1695's point has an id in the signal file and 1696's has none, so round 1 raises one
    // configured alarm and one unconfigured alarm.
    StartSimulator({"--set", "1695=1", "--set", "1696=1"});
    // Kept before StopSimulator, because the host's configuration still points at this port and
    // the restart must use it again.
    const std::string simPort = simPort_;
    const std::string events = work_.File("events.jsonl");
    // The pause leaves time to stop and start the simulator between two rounds.
    ChildProcess host(Host({"--rounds", "4", "--interval", kEmulated ? "8" : "3", "--events",
                            events, "--events-only", "alarm,link,refresh,summary"}));
    // Round 1 reaches the cabinet, round 2 does not, round 3 does again with
    // 1695 cleared, round 4 does not.
    ASSERT_TRUE(WaitForRefresh(events, 1));
    // Round 1 is done, so stopping now makes round 2 find the port refusing connections.
    StopSimulator();
    ASSERT_TRUE(WaitForRefresh(events, 2));
    // Restarted on the old port with only 1696 set, so round 3 reaches the cabinet again and sees
    // 1695 cleared.
    StartSimulator({"--port", simPort, "--set", "1696=1"});
    ASSERT_TRUE(WaitForRefresh(events, 3));
    // Stopped again for round 4, which fails too. The host exits with 1 because rounds 2 and 4
    // failed.
    StopSimulator();
    ASSERT_EQ(host.Wait(60s), 1) << host.Errors();

    const std::vector<Json::Value> all = ReadEvents(events);
    std::vector<std::string> kept;
    // Without the refresh events, the order is: round 1's two raises, the loss in round 2, the
    // return in round 3 before that round's clear, the second loss in round 4, and the summary. No
    // alarm event repeats a state already reported.
    for (const Json::Value& event : all)
        if (event["event"] != "refresh") kept.push_back(event["event"].asString());
    EXPECT_EQ(kept, (std::vector<std::string>{"alarm", "alarm", "link", "link", "alarm", "link",
                                              "summary"}));
    const std::vector<Json::Value> alarms = Only(all, "alarm");
    ASSERT_EQ(alarms.size(), 3u);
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
    // The alarm event carries the register's value, 1 as set.
    EXPECT_EQ(alarms[0]["value"], 1);

    const std::vector<Json::Value> links = Only(all, "link");
    ASSERT_EQ(links.size(), 3u);
    // The reason is the text of the failing connect, with the port the simulator had.
    const std::string refused = "connect to 127.0.0.1:" + simPort + ": Connection refused";
    EXPECT_EQ(links[0]["state"], "lost");
    EXPECT_EQ(links[0]["round"], 2);
    EXPECT_NE(links[0]["reason"].asString().find(refused), std::string::npos) << links[0];
    EXPECT_EQ(links[1]["state"], "back");
    EXPECT_EQ(links[1]["round"], 3);
    // The "back" event repeats the loss's reason and its since time, so one event tells what the
    // outage was.
    EXPECT_EQ(links[1]["reason"], links[0]["reason"]);
    EXPECT_EQ(links[1]["since"], links[0]["since"]);
    // Rounds are at least 3 s apart, so the outage from round 2 to round 3 lasts well over a
    // second.
    EXPECT_GE(links[1]["lostSeconds"].asDouble(), 1.0) << links[1];
    EXPECT_EQ(links[2]["state"], "lost");
    EXPECT_EQ(links[2]["round"], 4);

    const Json::Value& summary = all.back();
    EXPECT_EQ(summary["link"], "lost");
    EXPECT_EQ(summary["lastKnown"], true);
    // 1695 was cleared in round 3 and nothing reached the cabinet afterwards. The last known state
    // therefore has no configured alarm raised, and 1696 still raised but unconfigured.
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
    // Two losses, in rounds 2 and 4. The return's line says "cabinet back", so it is not counted.
    EXPECT_EQ(Count(errors, "cabinet lost: "), 2u) << errors;
}

TEST_F(ReferenceHost, history_survives_a_restart_and_restores_the_newest_record) {
    // Two runs store history. The first stores two records with 2702 at 7, and the second one
    // record with 2702 at 9. The third run has no peer and restores the newest stored record.
    StartSimulator({"--set", "2702=7"});
    const std::string history = work_.File("history.db");
    const std::string first = work_.File("first.jsonl");
    ASSERT_EQ(RunToEnd(Host({"--rounds", "2", "--interval", "0", "--history", history, "--events",
                             first}))
                  .status,
              0);
    sim_->WriteInput("set 2702 9\n");
    ASSERT_FALSE(sim_->WaitForLine("register 2702 = 9", 5s).empty());
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--interval", "0", "--history", history})).status, 0);

    // The second run stored the newer record: a third run without a peer
    // restores exactly that one and publishes it once.
    WriteConfig("");
    const std::string third = work_.File("third.jsonl");
    // --rounds 0 polls nothing, so the single publication is the restored record's.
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
    // The first run's second record had 2702 at 7, so apart from its stamp it differs from the
    // restored record, which carries the second run's 9. That value appears as hex 0900 at
    // character 4088 = 2 × 2044.
    const auto firstRun = Only(ReadEvents(first), "history");
    ASSERT_EQ(firstRun.size(), 2u);
    EXPECT_NE(WithoutStamp(published[0]), WithoutStamp(firstRun[1]));
}

TEST_F(ReferenceHost, cache_file_and_control_commands_run_before_the_first_round) {
    // A record of the right size, all zero except byte 4, the low byte of register 1682, which is
    // set to 0x2a so its publication can be recognised.
    std::string record(vardex::kRecordSize, '\0');
    record[4] = 0x2a;
    WriteWholeFile(work_.File("good.bin"), record);
    // One byte short, 3600 of 3601, to be refused.
    WriteWholeFile(work_.File("short.bin"), record.substr(0, 3600));
    const std::string events = work_.File("events.jsonl");

    // No simulator runs yet, the configuration has no peer, and --rounds is 0, so only the cache
    // load could publish anything.
    const Finished refused =
        RunToEnd(Host({"--rounds", "0", "--cache", work_.File("short.bin"), "--events", events}));
    EXPECT_EQ(refused.status, 1) << "a cached record the device refused";
    EXPECT_EQ(
        Count(refused.errors, "vardex-host: the device refused the cached record from " +
                                  work_.File("short.bin") + " (3600 bytes; a record is 3601)"),
        1u)
        << refused.errors;
    // A refused load publishes nothing: there are no publish, reset or check events between
    // init_setting and the cache event.
    EXPECT_EQ(Names(ReadEvents(events)),
              (std::vector<std::string>{"init", "init_setting", "cache", "summary"}));
    EXPECT_EQ(Only(ReadEvents(events), "cache")[0]["result"], 0);

    // Now with a peer. The cache load completes a round before the cache event is written. Then
    // each --control runs in the order given, all before round 1.
    StartSimulator();
    const std::string second = work_.File("second.jsonl");
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--interval", "0", "--cache", work_.File("good.bin"),
                       "--control", "310={}", "--control", "310=abc", "--control",
                       "7=", "--control", "320={\"signal_id\": \"x\"}", "--events", second}));
    const auto all = ReadEvents(second);
    const auto names = Names(all);
    // Four control events but three ioctl events. The second command, whose payload abc is not
    // JSON, has no ioctl before its control event, and it returns -1.
    const std::vector<std::string> expected = {
        "init",  "init_setting", "publish", "reset",   "check_bool", "check_bool",
        "batch", "history",      "cache",   "ioctl",   "control",    "control",
        "ioctl", "control",      "ioctl",   "control", "refresh",    "summary"};
    ASSERT_EQ(names, expected);
    // Characters 8 and 9 are byte 4, so the publication carries the cached 0x2a.
    EXPECT_EQ(Only(all, "publish")[0]["record"].asString().substr(8, 2), "2a");
    const auto controls = Only(all, "control");
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0]["result"], 0);
    EXPECT_EQ(controls[1]["result"], -1);
    // Code 7 with an empty payload returns four bytes, all ones.
    EXPECT_EQ(controls[2]["outReturned"], 4);
    EXPECT_EQ(controls[2]["out"], "ffffffff");
    EXPECT_EQ(controls[3]["code"], 320);
    // 320 holds polling off: the cache load just completed a round, so the
    // first poll does nothing, and says so.
    EXPECT_EQ(Only(all, "publish").size(), 1u);
    // The single refresh reports completed false, matching the round line that says the round was
    // held off.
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
TEST_F(ReferenceHost, each_failure_says_why_in_its_round_line_and_sets_the_exit_status) {
    // Made once for all cases and kept until the test ends, so the refused port stays bound and
    // nothing else takes it.
    const RefusingPort refusing;
    const std::string port = std::to_string(refusing.Port());
    // An [AI] section that holds only a comment; InitSetting fails on it, as the two InitSetting
    // cases expect.
    const std::string commentOnlyAi =
        "[AI]\n; analog signals to come\n[ALARM]\n空调#3 告警_风机12故障=0604039\n";
    // Built before the table, which embeds its port. Its constructor occupies the queue and waits
    // 200 ms.
    const UnansweredPort unanswered;
    // Where a case's configuration points: a fresh simulator, one of the two test ports, or no
    // peer at all.
    enum Peer { Simulator, Refused, Unanswered, NoPeer };
    const struct {
        const char* name;
        Peer peer;
        std::vector<std::string> simulator;
        std::string signalFile;
        std::vector<std::string> host;
        int status;
        // How many "vardex-host: round " lines the run writes: 0 when the host stops before
        // polling, 1 for a single round.
        std::size_t roundLines;
        // The request numbers follow the 59 read requests, one per record member: 11 cabinet
        // members, then 12 for each of four areas. Request 1 is 1682 with 44 registers, up to
        // 1726. Request 5 is the fifth cabinet member, 1909. Request 30 is the seventh member of
        // the second area: areas start at 2693 + 196k, so 2889 + 121 = 3010.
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
    // Each case rewrites the signal file. It then either starts a simulator with its fault
    // options, which also points the configuration at it, or writes the configuration for a test
    // port or for no peer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(work_.File("ini/5156.ini"), c.signalFile);
        if (c.peer == Simulator)
            StartSimulator(c.simulator);
        else
            WriteConfig(c.peer == Refused      ? port
                        : c.peer == Unanswered ? std::to_string(unanswered.Port())
                                               : "");
        std::vector<std::string> args = {"--rounds", "1", "--interval", "0"};
        args.insert(args.end(), c.host.begin(), c.host.end());
        // One round with no pause; the case's own host options come after these.
        const Finished run = RunToEnd(Host(args));
        // Stopped after every case, so the next case starts its own simulator with its own faults;
        // without a simulator this does nothing.
        StopSimulator();

        EXPECT_EQ(run.status, c.status) << run.errors;
        for (const std::string& part : c.says)
            EXPECT_NE(run.errors.find(part), std::string::npos) << part << "\n" << run.errors;
        // Counts the host's round lines: exactly one for a case that polled, none where the host
        // stopped first.
        EXPECT_EQ(Count(run.errors, "vardex-host: round "), c.roundLines) << run.errors;
        const std::vector<std::string> lines = Lines(run.errors);
        ASSERT_FALSE(lines.empty());
        // Whatever went wrong, the summary is the last line on standard error.
        EXPECT_EQ(lines.back().rfind("vardex-host: summary: ", 0), 0u)
            << "the summary comes last:\n"
            << run.errors;
        EXPECT_TRUE(run.output.empty())
            << "nothing on standard output without --events -: " << run.output;
    }
}

// With --events -, standard output carries JSON Lines and nothing else,
// while the plugin logs a line for every one of the 570 points; with -v its
// lines go to standard error with its name in front, or to --plugin-log.
TEST_F(ReferenceHost, events_on_standard_output_are_json_lines_while_the_plugin_writes_its_own) {
    // An id that is not UTF-8 reaches the events in the alarm reports.
    WriteWholeFile(work_.File("ini/5156.ini"), FullSignalFile("01\xff\xfe"));
    // With every point configured and 1695 set, the first check of each round reports true and
    // carries the id that is not UTF-8.
    StartSimulator({"--set", "1695=1"});
    // A zone half an hour off the hour, set the POSIX way: no zone files needed.
    const char* zone = std::getenv("TZ");
    // TZ is saved so it can be put back; setenv changes this process's environment, which later
    // tests would otherwise run with.
    const std::string previousZone = zone != nullptr ? zone : "";
    // In POSIX TZ strings the sign of the offset is reversed: XYZ-5:30 is five and a half hours
    // ahead of UTC, so event times end in +05:30.
    setenv("TZ", "XYZ-5:30", 1);
    const Finished run =
        RunToEnd(Host({"--rounds", "2", "--interval", "0", "--events", "-", "-v"}));
    // Restores TZ exactly, removing it again if it was unset before.
    if (zone != nullptr)
        setenv("TZ", previousZone.c_str(), 1);
    else
        unsetenv("TZ");
    ASSERT_EQ(run.status, 0) << run.errors;

    // Standard output is parsed line by line, so any non-JSON line fails the test, such as a
    // plugin line that leaked there.
    const std::vector<Json::Value> events = ParseEventLines(run.output);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "init");
    EXPECT_EQ(events.back()["event"], "summary");
    const auto checks = Only(events, "check_bool");
    // Every point is configured now, so each of the two rounds checks all of them.
    ASSERT_EQ(checks.size(), 2 * vardex::kAlarmPointCount);
    // The expected text holds a backslash, an x and two hex digits for each bad byte. The event
    // stays valid UTF-8 while still showing what the file held.
    EXPECT_EQ(checks[0]["texts"][0], "01\\xff\\xfe") << "bytes that are not UTF-8 are escaped";
    EXPECT_EQ(checks[0]["state"], true);
    for (const Json::Value& event : events) {
        const std::string time = event["time"].asString();
        // The last six characters are the offset. For a time shorter than six characters, the
        // whole text is compared, which fails and shows the time.
        EXPECT_EQ(time.substr(time.size() < 6 ? 0 : time.size() - 6), "+05:30") << event["event"];
    }

    // With -v each plugin line reaches standard error with the plugin's prefix. Counting the
    // prefix after a newline counts only prefixes at the start of a line; the first line is the
    // host's, so none is missed. One line per point is expected.
    EXPECT_EQ(Count(run.errors, "\nvardex306m_3: alarmSignalIdMap_ "), vardex::kAlarmPointCount)
        << "the plugin's lines";
    // This plugin line comes once per round, so twice in two rounds.
    EXPECT_EQ(Count(run.errors, "\nvardex306m_3: rvSize is 0\n"), 2u);
    EXPECT_NE(run.errors.find("vardex306m_3: parse ini/yaml filename:./ini/5156.ini"),
              std::string::npos);
    // Every line on standard error belongs either to the host or to the plugin, by its prefix.
    for (const std::string& line : Lines(run.errors))
        EXPECT_TRUE(line.rfind("vardex-host: ", 0) == 0 || line.rfind("vardex306m_3: ", 0) == 0)
            << line;

    const std::string pluginLog = work_.File("plugin.log");
    // With --plugin-log the plugin's lines go to the file and none reach standard error, while
    // standard output still carries the events.
    const Finished logged =
        RunToEnd(Host({"--rounds", "1", "--events", "-", "--plugin-log", pluginLog}));
    ASSERT_EQ(logged.status, 0) << logged.errors;
    EXPECT_EQ(Only(ParseEventLines(logged.output), "refresh").size(), 1u);
    EXPECT_EQ(logged.errors.find("vardex306m_3: "), std::string::npos) << logged.errors;
    const std::string log = ReadWholeFile(pluginLog);
    // The file holds one such line per point, as in the -v run.
    EXPECT_EQ(Count(log, "alarmSignalIdMap_ "), vardex::kAlarmPointCount);
    EXPECT_NE(log.find("rvSize is 0\n"), std::string::npos) << log;
}

// The third run keeps only the record's events: they still carry the
// record, and the alarm checks it does not keep are not written.
TEST_F(ReferenceHost, events_file_is_appended_to_and_records_can_be_left_out) {
    // Three runs write one events file: the first in full, the second with --no-records, the third
    // keeping only publish and history events.
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--events", events})).status, 0);
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--events", events, "--no-records"})).status, 0);
    ASSERT_EQ(
        RunToEnd(Host({"--rounds", "1", "--events", events, "--events-only", "publish,history"}))
            .status,
        0);
    const auto all = ReadEvents(events);
    // Two init events show the file was appended to, not replaced; the third run's filter leaves
    // out its own init.
    EXPECT_EQ(Only(all, "init").size(), 2u) << "the second run appended";
    // The alarm checks by run: the third writes no init, so any of its
    // checks would count with the second's.
    std::size_t checks[3] = {};
    std::size_t inits = 0;
    for (const Json::Value& event : all) {
        // inits counts the runs seen so far, capped at 2 to stay inside checks[3]. So checks[1]
        // counts the first run's checks, and checks[2] counts the second run's plus any from the
        // third.
        if (event["event"] == "init") inits = std::min<std::size_t>(inits + 1, 2);
        if (event["event"] == "check_bool") ++checks[inits];
    }
    EXPECT_GT(checks[1], 0u);
    // The second run polls the same simulator and checks the same points as the first, so equal
    // counts mean the third run added none.
    EXPECT_EQ(checks[2], checks[1]) << "the third run wrote alarm checks it does not keep";
    const auto publish = Only(all, "publish");
    const auto history = Only(all, "history");
    ASSERT_EQ(publish.size(), 3u);
    ASSERT_EQ(history.size(), 3u);
    // A full record is two hex digits per byte, 7202 characters.
    EXPECT_EQ(publish[0]["record"].asString().size(), 2 * vardex::kRecordSize);
    // --no-records leaves out the record itself but keeps its length.
    EXPECT_FALSE(publish[1].isMember("record"));
    EXPECT_FALSE(history[1].isMember("record"));
    EXPECT_EQ(publish[1]["length"], 3601);
    // No register was set, so apart from the stamps the third run's record equals the first's.
    EXPECT_EQ(WithoutStamp(publish[2]), WithoutStamp(publish[0]));
    EXPECT_EQ(history[2]["record"], publish[2]["record"]);
}

TEST_F(ReferenceHost, show_prints_the_published_record_as_a_table) {
    // 1695 is raised for the alarms table; the registers table is read over two rounds.
    StartSimulator({"--set", "1695=1"});
    const Finished alarms =
        RunToEnd(Host({"--rounds", "1", "--show", "alarms", "--format", "csv"}));
    ASSERT_EQ(alarms.status, 0) << alarms.errors;
    const std::vector<std::string> rows = Lines(alarms.output);
    // A header row, then one row per alarm point in table order: 1695 first, 1696 next, 3463 last.
    ASSERT_EQ(rows.size(), 1 + vardex::kAlarmPointCount);
    EXPECT_EQ(rows[0], "round,register,name,state,signal_id");
    EXPECT_EQ(rows[1], "1,1695,列头柜#空调 第一主路U1上限,raised,0101001");
    // 1696 has no id in the signal file, so its signal_id column is empty.
    EXPECT_EQ(rows[2], "1,1696,列头柜#空调 第一主路U1下限,clear,");
    EXPECT_EQ(rows.back(), "1,3463,空调#3 告警_风机12故障,clear,0604039");

    const Finished registers = RunToEnd(
        Host({"--rounds", "2", "--interval", "0", "--show", "registers", "--format", "csv"}));
    ASSERT_EQ(registers.status, 0) << registers.errors;
    const std::vector<std::string> values = Lines(registers.output);
    // A header, then one row per register for each of the two rounds.
    ASSERT_EQ(values.size(), 1 + 2 * vardex::kRegisterCount);
    EXPECT_EQ(values[0], "round,register,value");
    // The simulator's stand-in value of register 1682, then 1695 raised.
    EXPECT_EQ(values[1], "1,1682," + std::to_string(200 + (37 * 1682) % 60));
    // Registers run in order from row 1, so 1695 is row 1 + 13 = 14.
    EXPECT_EQ(values[1 + 1695 - 1682], "1,1695,1");
    // The last row is round 2's register 3476: 37 × 3476 = 128612, which is 32 mod 60, so the
    // value is 232.
    EXPECT_EQ(values.back(), "2,3476," + std::to_string(200 + (37 * 3476) % 60));

    const Finished text = RunToEnd(Host({"--rounds", "1", "--show", "alarms"}));
    ASSERT_EQ(text.status, 0) << text.errors;
    // The text table begins with a line of totals for the round.
    EXPECT_EQ(text.output.rfind("round 1: 570 alarm points, 1 raised, 2 configured\n", 0), 0u)
        << text.output.substr(0, 300);
    // Text rows are aligned columns: register, state and id, then the name.
    EXPECT_NE(text.output.find("    1695  raised  0101001    列头柜#空调 第一主路U1上限\n"),
              std::string::npos);
}

// --read-history reads the stored records back, without polling and without
// byte arithmetic: over a range of local time, as the --show tables, rows of
// the configuration's data id only; a row that holds no record is named.
TEST_F(ReferenceHost, read_history_shows_stored_records_as_tables_over_a_time_range) {
    // Four rows are stored through HistoryStore, and their times are then set by SQL, so the
    // ranges below select known rows. Rows 1 and 2 are data id 5156 on the first and second day,
    // row 3 is data id 5157 on the second day, and row 4, five bytes of 5156, is on the third day.
    const std::string history = work_.File("history.db");
    {
        vardex::host::HistoryStore store(history);
        // A zero record with one register's low byte set; the values used are below 256, so they
        // fit in that byte.
        const auto record = [](std::uint16_t reg, std::uint16_t value) {
            std::vector<unsigned char> bytes(vardex::kRecordSize, 0);
            bytes[vardex::RecordOffset(reg)] = static_cast<unsigned char>(value);
            return bytes;
        };
        const std::vector<unsigned char> raised = record(1695, 1);
        const std::vector<unsigned char> other = record(1682, 7);
        const unsigned char cut[5] = {};
        // Rows get ids 1 to 4 in the order of these saves, which the UPDATE statements below rely
        // on.
        ASSERT_TRUE(store.Save(5156, "", raised.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5156, "", other.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5157, "", raised.data(), 3601).stored);
        ASSERT_TRUE(store.Save(5156, "", cut, sizeof cut).stored);
    }
    Database db(history);
    db.Exec(
        "UPDATE records SET time = '2026-01-01T10:00:00' WHERE id = 1;"
        "UPDATE records SET time = '2026-01-02T10:00:00' WHERE id = 2;"
        "UPDATE records SET time = '2026-01-02T11:00:00' WHERE id = 3;"
        "UPDATE records SET time = '2026-01-03T00:00:00' WHERE id = 4");

    const std::vector<std::string> read = {VARDEX_HOST_PATH, "--history", history,
                                           "--read-history"};
    // Only some cases pass the configuration. Without it, the host does not know its data id and
    // reads rows of every id.
    const std::vector<std::string> withConfig = {"--config", work_.File("config.json"), "--workdir",
                                                 work_.Path()};
    // The first case spans one day, so only row 2; row 3 is left out as another data id. The
    // second runs to the end of the second day: rows 1 and 2, one header and 570 rows each. The
    // third takes the hour of row 1. The fourth, without a configuration, takes rows 2 and 3
    // whatever their id and leaves out row 4, whose 5 bytes are no record; leaving a row out makes
    // the status 1.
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
    // Checks the status, the number of lines on standard output and, where the case gives them,
    // its first lines. Standard error is compared whole only for the cases that give it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = read;
        if (c.config) argv.insert(argv.end(), withConfig.begin(), withConfig.end());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Finished run = RunToEnd(argv);
        EXPECT_EQ(run.status, c.status) << run.errors;
        const std::vector<std::string> lines = Lines(run.output);
        EXPECT_EQ(lines.size(), c.lineCount);
        // Bounded by both sizes, so a short output fails on the count above instead of reading
        // past the end.
        for (std::size_t i = 0; i < c.lines.size() && i < lines.size(); ++i)
            EXPECT_EQ(lines[i], c.lines[i]);
        if (!c.errors.empty()) {
            EXPECT_EQ(run.errors, c.errors);
        }
    }
    // The history is read, never written.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records"), 4);

    // Command lines refused before any history is read. Each exits with 2, names the problem and
    // writes nothing on standard output.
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

// --check reads the signal file the device would load, the device's way,
// and says what is wrong with it, line by line; nothing is polled.
// Contents that stand for files that are not regular ones.
const std::string kPipe = "<a named pipe>";
// Markers the check loop compares file contents against; for these it makes a named pipe or a
// directory at the path instead of writing a file.
const std::string kDirectory = "<a directory>";

// ASCII text as UTF-16, little-endian, with its byte-order mark.
std::string Utf16(const std::string& ascii) {
    // The byte-order mark FF FE, then each character followed by a zero byte, so "AI" becomes 41
    // 00 49 00. Only ASCII is encoded correctly this way, and the cases pass only ASCII.
    std::string text = "\xFF\xFE";
    for (const char c : ascii) text += std::string(1, c) + '\0';
    return text;
}

// Each case gets its own temporary directory with its own ini/ as the working directory, while the
// configuration is the fixture's. The --check findings are read from standard output.
TEST_F(ReferenceHost, check_finds_what_is_wrong_with_a_signal_file) {
    const std::string ai = "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n";
    // "空调#1 告警_高压告警" as a Chinese Windows editor saves it.
    const std::string gbkName =
        "\xBF\xD5\xB5\xF7#1 \xB8\xE6\xBE\xAF_\xB8\xDF\xD1\xB9\xB8\xE6\xBE\xAF";
    std::string manyNames = ai + "[ALARM]\n";
    for (int n = 0; n < 100000; ++n)
        manyNames += "Point " + std::to_string(n) + "=ID" + std::to_string(n) + "\n";
    // In the usable case, 568 = 570 − 2 points have no id. In the duplicate case, the empty id of
    // 空调#2 counts as listed without an id, so 570 − 2 configured − 1 = 567 points are not listed.
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"usable",
         {{"ini/5156.ini", kSignalFile}},
         0,
         {"ini/5156.ini: 2 of 570 alarm points configured; 568 points have no id and are not "
          "reported (0 listed "
          "without an id, 568 not listed)",
          "ini/5156.ini: usable"}},
        {"byte-order mark",
         {{"ini/5156.ini", "\xEF\xBB\xBF" + kSignalFile}},
         0,
         {"2 of 570 alarm points configured", "usable"}},
        {"two spaces",
         {{"ini/5156.ini", ai + "[ALARM]\n列头柜#空调  第一主路U1上限=0101001\n"}},
         1,
         {"ini/5156.ini:4: error: unknown alarm name \"列头柜#空调  第一主路U1上限\"",
          "did you mean \"列头柜#空调 第一主路U1上限\" (1 character different)?",
          "not usable: 1 error"}},
        {"one wrong character",
         {{"ini/5156.ini", ai + "[ALARM]\n空调#1 告警_高压告警=1\n列头柜#空调 第一主路U1上线=2\n"}},
         1,
         {"ini/5156.ini:5: error: unknown alarm name \"列头柜#空调 第一主路U1上线\"",
          "did you mean \"列头柜#空调 第一主路U1上限\" (1 character different)?"}},
        {"unknown name",
         {{"ini/5156.ini", ai + "[ALARM]\nDoor open=1\n"}},
         1,
         {"ini/5156.ini:4: error: unknown alarm name \"Door open\"",
          "no alarm point has a similar name"}},
        {"empty [AI]",
         {{"ini/5156.ini", "[AI]\n; to come\n[ALARM]\n空调#1 告警_高压告警=1\n"}},
         1,
         {"ini/5156.ini: error: [AI] is missing or lists nothing: InitSetting fails (\"No such "
          "node (AI)\")"}},
        {"duplicate id",
         {{"ini/5156.ini", ai + "[ALARM]\n空调#1 告警_高压告警=7\n空调#2 告警_高压告警=\n空调#3 "
                                "告警_风机12故障=7\n"}},
         1,
         {"ini/5156.ini:6: error: alarm signal id \"7\" is given to \"空调#3 告警_风机12故障\" and "
          "to \"空调#1 "
          "告警_高压告警\" (line 4)",
          "2 of 570 alarm points configured; 568 points have no id and are not reported (1 listed "
          "without an id, "
          "567 not listed)"}},
        {"short [AI] id",
         {{"ini/5156.ini", "[AI]\nT1=ABC,Supply\n[ALARM]\n空调#1 告警_高压告警=1\n"}},
         1,
         {"ini/5156.ini:2: error: [AI] \"T1\": signal id \"ABC\" is shorter than 9 characters"}},
        {"yaml found first",
         {{"ini/5156.yaml", "AI: {}\n"}, {"ini/5156.ini", kSignalFile}},
         1,
         {"ini/5156.yaml: error: is found first and loads nothing",
          "remove it, and ./ini/5156.ini is read instead"}},
        {"a named pipe",
         {{"ini/5156.ini", kPipe}},
         1,
         {"ini/5156.ini: error: is a pipe, not a regular file: the device cannot load it"}},
        {"a directory",
         {{"ini/5156.ini", kDirectory}},
         1,
         {"ini/5156.ini: error: is a directory, not a regular file", "not usable: 1 error"}},
        {"UTF-16",
         {{"ini/5156.ini", Utf16(ai + "[ALARM]\nDoor open=1\n")}},
         1,
         {"ini/5156.ini: error: is UTF-16 (little-endian), not UTF-8: the device's reader cannot "
          "read it; save the file as UTF-8",
          "not usable: 1 error"}},
        {"GBK",
         {{"ini/5156.ini",
           ai + "[ALARM]\n" + gbkName + "=1\n" + gbkName + "2=2\n" + gbkName + "3=3\n"}},
         1,
         {"ini/5156.ini: error: is not UTF-8: it looks like GBK, so no Chinese alarm name in it "
          "matches a point's name; save the file as UTF-8 (iconv -f GBK -t UTF-8)",
          "not usable: 1 error"}},
        {"a hundred thousand unknown names",
         {{"ini/5156.ini", manyNames}},
         1,
         {"ini/5156.ini:100003: error: unknown alarm name \"Point 99999\"",
          "not usable: 100000 errors"}},
        {"reader refuses",
         {{"ini/5156.ini", ai + "[ALARM\n"}},
         1,
         {"ini/5156.ini:3: error: the device's reader refuses the file: unmatched '['"}},
        {"no file",
         {},
         1,
         {"/ini: error: no signal file: none of ./ini/5156.yaml, ./ini/5156.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::filesystem::create_directory(dir.File("ini"));
        // For the two markers, mkfifo or create_directory makes the special file; any other
        // content is written as a regular file.
        for (const auto& [path, content] : c.files) {
            if (content == kPipe)
                ASSERT_EQ(mkfifo(dir.File(path).c_str(), 0600), 0);
            else if (content == kDirectory)
                std::filesystem::create_directory(dir.File(path));
            else
                WriteWholeFile(dir.File(path), content);
        }
        // --check reads the signal file under --workdir and reports without polling.
        const Finished run = RunToEnd({VARDEX_HOST_PATH, "--config", work_.File("config.json"),
                                       "--workdir", dir.Path(), "--check"});
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        for (const std::string& part : c.says)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        // No output line mentions a round.
        EXPECT_EQ(run.output.find("round"), std::string::npos) << "nothing polled";
    }
}

// --check also checks the configuration: the mode in use and where it comes
// from, members nothing reads with the closest name that is read, and the
// alarm points configured for each unit. vardex-points --ini gives a
// signal file that passes.
TEST_F(ReferenceHost, check_says_the_mode_unknown_members_and_points_per_unit) {
    // The template that vardex-points prints with --ini, used as the signal file in the last case.
    const Finished points = RunToEnd({VARDEX_POINTS_PATH, "--ini"});
    ASSERT_EQ(points.status, 0) << points.errors;
    // The units add up: 238 cabinet points plus 83 for each of four air-conditioner units is 570.
    // A misspelt appSetting leaves the mode at its default of 1, even though b_mode 5 is given
    // under it. A b_mode of "5" as a string still selects mode 5, and then the signal file is not
    // mentioned.
    const struct {
        const char* name;
        std::string config;
        std::string signalFile;
        int status;
        std::vector<std::string> says;
        std::vector<std::string> saysNot;
    } cases[] = {
        {"misspelt appSetting",
         "{\"appsetting\": {\"b_mode\": 5}}",
         kSignalFile,
         0,
         {"config.json: warning: member \"appsetting\" is read by neither the device nor this "
          "host; did you mean \"appSetting\"?\n",
          "config.json: mode 1 (the default: the configuration has no \"appSetting\" "
          "\"b_mode\"): the device loads its signal file"},
         {}},
        {"misspelt b_mode and port",
         "{\"appSetting\": {\"bmode\": 5}, \"peer\": {\"address\": \"127.0.0.1\", \"prot\": 502}}",
         kSignalFile,
         0,
         {"warning: \"appSetting\" member \"bmode\" is read by neither the device nor this host; "
          "did you mean \"b_mode\"?",
          "warning: \"peer\" member \"prot\" is read by neither the device nor this host; did you "
          "mean \"port\"?",
          "mode 1 (the default"},
         {}},
        {"mode 5",
         "{\"appSetting\": {\"b_mode\": \"5\"}, \"site\": \"north\"}",
         kSignalFile,
         0,
         {"config.json: mode 5 (\"appSetting\" \"b_mode\"): the device checks the thresholds of "
          "\"thresholdSetting\"",
          "warning: member \"site\" is read by neither the device nor this host\n"},
         {"ini/5156.ini", "did you mean"}},
        {"points per unit",
         "{\"appSetting\": {\"b_mode\": 1}}",
         kSignalFile,
         0,
         {"config.json: mode 1 (\"appSetting\" \"b_mode\")",
          "ini/5156.ini: 列头柜: 1 of 238 alarm points configured\n",
          "ini/5156.ini: 空调#1: 0 of 83 alarm points configured\n",
          "ini/5156.ini: 空调#3: 1 of 83 alarm points configured\n",
          "ini/5156.ini: 空调#4: 0 of 83 alarm points configured\n", "ini/5156.ini: usable\n"},
         {"warning"}},
        {"the vardex-points template",
         "{\"appSetting\": {\"b_mode\": 1}}",
         points.output,
         0,
         {"ini/5156.ini: 0 of 570 alarm points configured", "ini/5156.ini: usable\n"},
         {"error"}},
    };
    // Each case writes its own config.json and signal file in a fresh directory, then checks what
    // the output must and must not contain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::filesystem::create_directory(dir.File("ini"));
        WriteWholeFile(dir.File("ini/5156.ini"), c.signalFile);
        WriteWholeFile(dir.File("config.json"), c.config);
        const Finished run = RunToEnd({VARDEX_HOST_PATH, "--config", dir.File("config.json"),
                                       "--workdir", dir.Path(), "--check"});
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        for (const std::string& part : c.says)
            EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        for (const std::string& part : c.saysNot)
            EXPECT_EQ(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
}

// A reader holding the history database (sqlite3 on the command line) makes
// the store wait, and no record is lost; a store that fails is said, never
// "stored".
TEST_F(ReferenceHost, history_waits_for_a_reader_and_never_claims_a_record_it_could_not_store) {
    // Three rounds a second apart, each storing into a history file.
    StartSimulator();
    const std::string history = work_.File("history.db");
    const std::string events = work_.File("events.jsonl");
    ChildProcess host(
        Host({"--rounds", "3", "--interval", "1", "--history", history, "--events", events}));
    // Round 1's record is stored before the reader opens its transaction.
    ASSERT_TRUE(WaitFor([&] { return Only(ReadEvents(events), "history").size() == 1; }))
        << host.Errors();
    {
        Database reader(history);
        // BEGIN alone takes no lock in SQLite. The SELECT inside the transaction takes a shared
        // lock, held until COMMIT, which keeps any writer from committing.
        reader.Exec("BEGIN; SELECT COUNT(*) FROM records;");
        // Round 2 has published, so its store is waiting for the lock now.
        ASSERT_TRUE(WaitFor([&] { return Only(ReadEvents(events), "publish").size() == 2; }))
            << host.Errors();
        // After two seconds of waiting with the lock held, the store must still not have reported
        // round 2.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(Only(ReadEvents(events), "history").size(), 1u)
            << "the store waits while the reader holds the lock";
        // Releasing the lock lets the waiting store finish, and round 3 follows.
        reader.Exec("COMMIT;");
    }
    ASSERT_EQ(host.Wait(60s), 0) << host.Errors();
    // All three records are in; none was lost to the wait.
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records;"), 3);
    EXPECT_EQ(Count(host.Errors(), ": record published and stored, "), 3u) << host.Errors();
    for (const Json::Value& stored : Only(ReadEvents(events), "history"))
        EXPECT_EQ(stored["stored"], true);

    // A trigger that aborts every insert with the test's message, so the next store fails in the
    // database itself.
    Database(history).Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON records BEGIN SELECT RAISE(ABORT, 'refused by the "
        "test'); END;");
    const std::string refused = work_.File("refused.jsonl");
    const Finished run =
        RunToEnd(Host({"--rounds", "1", "--history", history, "--events", refused}));
    // The round completes and publishes, but the failed store makes the status 1.
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("round 1 completed in "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(": record published but NOT stored (history " + history +
                              ": cannot store the record: refused by the test), "),
              std::string::npos)
        << run.errors;
    // The failed store is not reported as stored anywhere.
    EXPECT_EQ(run.errors.find("and stored"), std::string::npos) << run.errors;
    const auto all = ReadEvents(refused);
    ASSERT_EQ(Only(all, "history").size(), 1u);
    EXPECT_EQ(Only(all, "history")[0]["stored"], false);
    EXPECT_NE(Only(all, "history")[0]["reason"].asString().find("refused by the test"),
              std::string::npos);
    EXPECT_EQ(Only(all, "refresh")[0]["stored"], false);
    EXPECT_EQ(Only(all, "summary")[0]["notStored"], 1);
    // Still three rows: the refused insert added none.
    EXPECT_EQ(Database(history).Exec("SELECT COUNT(*) FROM records;"), 3);
}

// Without --history the records stay in memory, and only the newest of them.
TEST(HistoryStore, keeps_a_bounded_number_of_records_in_memory) {
    // An empty path keeps records in memory, and the second argument bounds them at 3.
    vardex::host::HistoryStore store("", 3);
    // Five one-byte records, 1 to 5. Each save reports stored, although the bound later drops the
    // oldest.
    for (unsigned char n = 1; n <= 5; ++n) EXPECT_TRUE(store.Save(5156, "", &n, 1).stored);
    EXPECT_EQ(store.Count(), 3u);
    // Records 1 and 2 are dropped, so the newest is 5; data id 5157 was never saved.
    const auto newest = store.Newest(5156, "");
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->bytes, std::vector<unsigned char>{5});
    EXPECT_FALSE(store.Newest(5157, "").has_value());
}

// SIGTERM or SIGINT ends the run at once, also while a slow peer holds a
// round (one byte every 400 ms: the first answer alone takes 38 s), with
// the summary.
TEST_F(ReferenceHost, a_stop_signal_ends_the_run_at_once_even_during_a_slow_round) {
    // How soon after the signal the host must have exited; the bound is wider under the emulator.
    const auto bound = kEmulated ? 3s : 1s;
    {
        SCOPED_TRACE("SIGTERM during a slow round");
        // The simulator answers round 1's first request slowly, so the round is still running when
        // the signal arrives.
        StartSimulator({"--fault", "slow-at=1"});
        const std::string events = work_.File("slow.jsonl");
        ChildProcess host(Host({"--rounds", "2", "--interval", "0", "--events", events}));
        // The host's start-up line shows it has begun.
        ASSERT_TRUE(WaitFor(
            [&] { return host.Errors().find("vardex-host: plugin ") != std::string::npos; }));
        std::this_thread::sleep_for(1s);  // into the first answer
        // Timed from the signal to the exit, which must fall under the bound.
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
        // Nothing of the unfinished round was published.
        EXPECT_TRUE(Only(all, "publish").empty());
    }
    {
        SCOPED_TRACE("SIGINT between rounds");
        StartSimulator();
        // Without --rounds the host runs until it is stopped, and the 60 s pause puts the signal
        // between rounds.
        ChildProcess host(Host({"--interval", "60"}));
        ASSERT_TRUE(
            WaitFor([&] { return host.Errors().find("round 1 completed") != std::string::npos; }));
        const auto signalled = Clock::now();
        host.Signal(SIGINT);
        const int status = host.Wait(30s);
        EXPECT_LT(Clock::now() - signalled, bound);
        // Stopped between rounds with every round completed, so the status is 0.
        EXPECT_EQ(status, 0) << "run until stopped, every round completed";
        EXPECT_NE(
            host.Errors().find(
                "vardex-host: summary: stopped by SIGINT between rounds; 1 round: 1 completed"),
            std::string::npos)
            << host.Errors();
    }
}

// The engineer's screen carries the host's lines only, the start-up line
// first, naming the file that takes the plugin's lines; each failed
// round's reason is said once (the cabinet lost line and the summary say
// why the link is down, not why a round failed). -v shows the plugin's
// lines as well, after the host's first line, and still says each reason
// once.
TEST_F(ReferenceHost, the_screen_shows_the_hosts_lines_and_the_plugins_go_to_a_file) {
    // Request 5 reads 125 registers from 1909, the fifth cabinet member, and the simulator answers
    // it with an exception.
    const std::string reason = "request 5 of 59 (register 1909, count 125): Illegal data address";
    StartSimulator({"--fault", "exception-at=5"});
    // Without -v, two failing rounds.
    const Finished quiet = RunToEnd(Host({"--rounds", "2", "--interval", "0"}));
    EXPECT_EQ(quiet.status, 1) << quiet.errors;
    const std::vector<std::string> lines = Lines(quiet.errors);
    ASSERT_FALSE(lines.empty());
    // The first line is the start-up line, and it names the log file that takes the plugin's
    // lines.
    EXPECT_EQ(lines[0].rfind("vardex-host: plugin ", 0), 0u) << quiet.errors;
    EXPECT_NE(lines[0].find("; the plugin's lines in " + work_.File("vardex306m_3.log") +
                            " (-v shows them here)"),
              std::string::npos)
        << lines[0];
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("vardex-host: ", 0), 0u) << "only the host's lines: " << line;
    // The round line gives the reason after the seconds, once per round, so twice.
    EXPECT_EQ(Count(quiet.errors, " s: " + reason), 2u) << "once a round:\n" << quiet.errors;
    const std::string log = PluginLog();
    // The plugin log states each round's failure as a line of its own.
    EXPECT_EQ(Count(log, "round failed: " + reason + "\n"), 2u) << log;
    EXPECT_NE(log.find("parse ini/yaml filename:./ini/5156.ini\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("vardex-host: "), std::string::npos) << "the plugin's lines only";
    EXPECT_EQ(log.find("vardex306m_3: "), std::string::npos) << "as the plugin wrote them";

    // With -v the plugin's lines reach standard error with their prefix, and the round lines drop
    // the reason, so it is still given once per round.
    const Finished verbose = RunToEnd(Host({"--rounds", "2", "--interval", "0", "-v"}));
    EXPECT_EQ(verbose.status, 1) << verbose.errors;
    EXPECT_EQ(verbose.errors.rfind("vardex-host: plugin ", 0), 0u) << verbose.errors;
    EXPECT_NE(verbose.errors.find("; the plugin's lines shown here after \"vardex306m_3: \""),
              std::string::npos);
    EXPECT_NE(verbose.errors.find("\nvardex306m_3: parse ini/yaml filename:"), std::string::npos);
    EXPECT_EQ(Count(verbose.errors, "round failed: " + reason), 2u) << verbose.errors;
    EXPECT_EQ(Count(verbose.errors, " s: " + reason), 0u) << verbose.errors;
    EXPECT_EQ(Count(verbose.errors, "failed after "), 2u) << verbose.errors;
    // The -v run writes no log, so the file is unchanged from the quiet run.
    EXPECT_EQ(PluginLog(), log) << "-v writes no file";
}

// The plugin's text cannot pass for the host's own bookkeeping: a signal
// id holding what was once the host's mark between calls (NUL bytes and
// all) leaves every refused round reported as failed, none as held off.
TEST_F(ReferenceHost, no_text_the_plugin_writes_changes_what_the_host_reports) {
    const RefusingPort refusing;
    WriteConfig(std::to_string(refusing.Port()));
    // The id is built from a pointer and a length of 24, which counts both NUL bytes (1 + 17 + 5 +
    // 1). Built from the pointer alone, it would stop at the first NUL and be empty.
    WriteWholeFile(work_.File("ini/5156.ini"),
                   "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n空调#3 告警_风机12故障=" +
                       std::string("\0vardex-host-mark:99999\0", 24) + "\n");
    const std::string events = work_.File("events.jsonl");
    // Twenty rounds against the refusing port.
    const Finished run = RunToEnd(Host({"--rounds", "20", "--interval", "0", "--events", events}));
    EXPECT_EQ(run.status, 1);
    // Every round is counted as failed and none as held off, whatever the plugin's text held.
    EXPECT_EQ(Count(run.errors, " failed after "), 20u) << run.errors;
    EXPECT_EQ(Count(run.errors, "held off"), 0u) << run.errors;
    EXPECT_NE(run.errors.find("summary: 20 rounds: 0 completed, 20 failed;"), std::string::npos)
        << run.errors;
    // Each round's refresh event gives the refused connect as its reason.
    for (const Json::Value& refresh : Only(ReadEvents(events), "refresh"))
        EXPECT_NE(refresh["reason"].asString().find("Connection refused"), std::string::npos)
            << refresh;
}

// A run stopped in the middle of an event (a full disk) leaves a cut-off
// last line; the next run keeps it whole in an event of its own and every
// line reads as JSON again.
TEST_F(ReferenceHost, a_cut_off_events_line_is_kept_and_the_file_reads_again) {
    const std::string events = work_.File("events.jsonl");
    // A whole line, then 32 bytes of an init event with no newline, as a write cut short would
    // leave them.
    const std::string whole = "{\"event\":\"summary\",\"rounds\":0}\n";
    const std::string cut = "{\"event\":\"init\",\"time\":\"2026-12-";
    WriteWholeFile(events, whole + cut);
    // With --rounds 0 the run only starts, reports and ends.
    const Finished run = RunToEnd(Host({"--rounds", "0", "--events", events}));
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(
        run.errors.find("vardex-host: --events " + events + " ended in a line cut off after " +
                        std::to_string(cut.size()) + " bytes"),
        std::string::npos)
        << run.errors;
    const auto all = ReadEvents(events);
    // The cut-off text becomes an event of its own ahead of the new run's events, so the file
    // reads as JSON again. The cut_off event keeps the text and its length.
    ASSERT_EQ(Names(all),
              (std::vector<std::string>{"summary", "cut_off", "init", "init_setting", "summary"}));
    EXPECT_EQ(all[1]["text"], cut);
    EXPECT_EQ(all[1]["length"].asUInt64(), cut.size());
    // The file ends with a newline again.
    EXPECT_EQ(ReadWholeFile(events).back(), '\n');
}

// --restore takes the newest record of the device's own data id from a
// history that hosts of other devices share; a record the device refuses,
// or a row that holds no bytes, is said and fails the run.
TEST_F(ReferenceHost, restore_takes_its_own_data_id_and_a_refused_record_fails_the_run) {
    // A real record of data id 5156 with 2702 at 7 is stored, then the peer is removed.
    StartSimulator({"--set", "2702=7"});
    const std::string history = work_.File("history.db");
    ASSERT_EQ(RunToEnd(Host({"--rounds", "1", "--history", history})).status, 0);
    StopSimulator();
    // With no peer, the restore runs with nothing to poll. Another device's newer row, all zero
    // bytes, is then added.
    WriteConfig("");
    // Another device's newer record, all zero.
    Database(history).Exec(
        "INSERT INTO records (time, data_id, record) VALUES ('2026-12-13T09:00:00', 5157, "
        "zeroblob(3601));");
    const std::string events = work_.File("restore.jsonl");
    const Finished restored =
        RunToEnd(Host({"--rounds", "0", "--history", history, "--restore", "--events", events}));
    ASSERT_EQ(restored.status, 0) << restored.errors;
    const auto published = Only(ReadEvents(events), "publish");
    ASSERT_EQ(published.size(), 1u);
    // The restored record has the device's own data id and 2702 at 7; the newer zero row of data
    // id 5157 is not used.
    EXPECT_EQ(published[0]["dataId"], 5156);
    // Register 2702 at offset 4 + 2 * 1020 = 2044.
    EXPECT_EQ(published[0]["record"].asString().substr(2 * 2044, 4), "0700");

    // A history whose table lets rows hold anything.
    const std::string loose = work_.File("loose.db");
    // A table without NOT NULL constraints, so rows can hold NULL, text or short blobs.
    Database(loose).Exec(
        "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT, data_id INTEGER, "
        "record BLOB);");
    // Five bytes, for the refused cache file.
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
    // With the 5156 rows removed, the shared history holds only the other device's row, for the
    // last case.
    Database(history).Exec("DELETE FROM records WHERE data_id = 5156;");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting from sqlite_sequence resets AUTOINCREMENT, so each case's row is row 1, as the
        // messages name it.
        Database(loose).Exec("DELETE FROM records; DELETE FROM sqlite_sequence;");
        if (!c.row.empty())
            Database(loose).Exec("INSERT INTO records (time, data_id, record) VALUES ('t', 5156, " +
                                 c.row + ");");
        std::vector<std::string> args = {"--rounds", "0"};
        args.insert(args.end(), c.host.begin(), c.host.end());
        const Finished run = RunToEnd(Host(args));
        EXPECT_EQ(run.status, c.status) << run.errors;
        // The message is said exactly once.
        EXPECT_EQ(Count(run.errors, c.says), 1u) << run.errors;
    }
}

// A stop signal is honoured from the host's first moment: a step of the
// start that waits for good (loading a "plugin" that is a named pipe) ends
// at once, with one line.
TEST_F(ReferenceHost, a_stop_signal_is_honoured_before_the_device_runs) {
    // Opening a named pipe for reading waits until a writer opens it, which never happens here, so
    // loading this "plugin" blocks.
    ASSERT_EQ(mkfifo(work_.File("plugin-pipe").c_str(), 0600), 0);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ChildProcess host({VARDEX_HOST_PATH, "--plugin", work_.File("plugin-pipe"), "--config",
                           work_.File("config.json"), "--rounds", "1"});
        std::this_thread::sleep_for(1s);  // waiting on the pipe by now
        const auto signalled = Clock::now();
        host.Signal(signal);
        // Stopped before anything was polled, so the status is 1.
        EXPECT_EQ(host.Wait(30s), 1);
        EXPECT_LT(Clock::now() - signalled, kEmulated ? 3s : 1s);
        // Standard error holds that one line and nothing more.
        EXPECT_EQ(host.Errors(), "vardex-host: stopped by " +
                                     std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                     " during loading the plugin; nothing polled\n");
    }
}

// SIGHUP, as logrotate sends it after moving the files away, opens the
// events and the plugin's log anew; the run goes on and ends with its
// summary.
TEST_F(ReferenceHost, sighup_opens_the_output_files_anew_and_the_run_goes_on) {
    StartSimulator();
    const std::string events = work_.File("events.jsonl");
    // A 0.2 s interval and no --rounds, so rounds keep coming until SIGTERM.
    ChildProcess host(Host({"--interval", "0.2", "--events", events}));
    ASSERT_TRUE(WaitFor([&] { return !Only(ReadEvents(events), "refresh").empty(); }))
        << host.Errors();
    // After the renames, the host keeps writing to the files it already has open, now under the .1
    // names, until SIGHUP makes it open the paths again.
    std::filesystem::rename(events, events + ".1");
    std::filesystem::rename(work_.File("vardex306m_3.log"), work_.File("vardex306m_3.log.1"));
    host.Signal(SIGHUP);
    // The new events file appears with a refresh in it once the host has reopened its files and a
    // round has ended.
    ASSERT_TRUE(WaitFor([&] {
        return std::filesystem::exists(events) && !Only(ReadEvents(events), "refresh").empty();
    })) << host.Errors();
    EXPECT_NE(host.Errors().find("vardex-host: SIGHUP: opened again: " +
                                 work_.File("vardex306m_3.log") + ", " + events),
              std::string::npos)
        << host.Errors();
    host.Signal(SIGTERM);
    // Stopped by SIGTERM after completed rounds only, so the status is 0.
    EXPECT_EQ(host.Wait(30s), 0) << host.Errors();
    const auto before = ReadEvents(events + ".1");
    const auto after = ReadEvents(events);
    // The old file starts with the run's init, and the new one ends with its summary.
    EXPECT_EQ(before.front()["event"], "init");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back()["event"], "summary");
    // PluginLog reads the default path, which is now the newly opened file.
    EXPECT_NE(PluginLog().find("rvSize is 0\n"), std::string::npos)
        << "the plugin's lines go on in the new file";
    EXPECT_NE(host.Errors().find("vardex-host: summary: stopped by SIGTERM"), std::string::npos)
        << host.Errors();
}

// A round that one slow answer holds says so while it runs, every 10 s.
TEST_F(ReferenceHost, a_slow_round_shows_itself_while_it_runs) {
    StartSimulator({"--fault", "slow-at=1"});
    // One round against a slow first answer.
    ChildProcess host(Host({"--rounds", "1"}));
    const std::string line =
        "vardex-host: round 1 still running after 10 s: the peer answers slowly";
    // The line for 10 s of running appears within 20 s of waiting.
    EXPECT_TRUE(WaitFor([&] { return host.Errors().find(line) != std::string::npos; }, 20s))
        << host.Errors();
    // At that moment, the line for 20 s has not yet come.
    EXPECT_EQ(host.Errors().find("still running after 20 s"), std::string::npos);
    host.Signal(SIGTERM);
    // Stopped during the round, so the status is 1.
    EXPECT_EQ(host.Wait(30s), 1);
}

TEST_F(ReferenceHost, refuses_bad_command_lines_and_files_with_one_line_and_status_two) {
    // Files for the refused cases below: JSON cut off after its first member, a host name where an
    // IPv4 address is wanted, a port above 65535, an array, nesting 2000 deep, and a configuration
    // just over 2 MiB.
    WriteWholeFile(work_.File("not-json.json"), "{\"peer\": ");
    WriteWholeFile(work_.File("host-name.json"),
                   "{\"peer\": {\"address\": \"cabinet.local\", \"port\": 502}}");
    WriteWholeFile(work_.File("bad-port.json"),
                   "{\"peer\": {\"address\": \"127.0.0.1\", \"port\": 70000}}");
    WriteWholeFile(work_.File("array.json"), "[1]");
    WriteWholeFile(work_.File("deep.json"), std::string(2000, '[') + std::string(2000, ']'));
    // 2 + 2 × 1024 × 1024 = 2097154 bytes, above the 1048576-byte limit the message names.
    WriteWholeFile(work_.File("large.json"), "{}" + std::string(2 * 1024 * 1024, ' '));
    // 4096 bytes of x and no SQLite header, so opening the file as a history fails.
    WriteWholeFile(work_.File("garbage.db"), std::string(4096, 'x'));
    std::filesystem::create_directory(work_.File("directory"));
    // Links to files not made yet, a pipe nobody reads, a site whose signal
    // file is a pipe, a history of some other program's.
    std::filesystem::create_symlink(work_.File("later.jsonl"), work_.File("link.log"));
    // Dangling links. link.log points at later.jsonl by an absolute path; history-link.db holds
    // the relative path later.db, which resolves in the link's own directory, the test's.
    std::filesystem::create_symlink("later.db", work_.File("history-link.db"));
    // A pipe that no process opens for reading.
    ASSERT_EQ(mkfifo(work_.File("pipe").c_str(), 0600), 0);
    std::filesystem::create_directories(work_.File("pipe-site/ini"));
    ASSERT_EQ(mkfifo(work_.File("pipe-site/ini/5156.ini").c_str(), 0600), 0);
    // A records table with other columns, standing for the history of another program.
    Database(work_.File("other.db"))
        .Exec("CREATE TABLE records (id INTEGER PRIMARY KEY, payload BLOB);");
    const std::string config = work_.File("config.json");
    const std::string h = VARDEX_HOST_PATH;
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::string mentions;
    } cases[] = {
        {"unknown option",
         {h, "--config", config, "--frobnicate"},
         "vardex-host: unknown option --frobnicate (see vardex-host --help)"},
        {"no config", {h, "--rounds", "1"}, "--config FILE is required"},
        {"missing value", {h, "--config"}, "--config needs a value"},
        {"bad rounds", {h, "--config", config, "--rounds", "two"}, "--rounds"},
        {"negative interval", {h, "--config", config, "--interval", "-1"}, "--interval"},
        {"interval beyond the clock",
         {h, "--config", config, "--interval", "1e10"},
         "--interval 1e10 is longer than the clock can hold"},
        {"bad control", {h, "--config", config, "--control", "310"}, "CODE=PAYLOAD"},
        {"restore without history", {h, "--config", config, "--restore"}, "--history"},
        {"unknown table",
         {h, "--config", config, "--show", "everything"},
         "--show takes alarms or registers"},
        {"format without table",
         {h, "--config", config, "--format", "csv"},
         "--format needs --show"},
        {"events kept without events",
         {h, "--config", config, "--events-only", "alarm"},
         "--events-only needs --events"},
        {"an event no event is called",
         {h, "--config", config, "--events", "-", "--events-only", "alarm,links"},
         "--events-only: no event is called \"links\"; did you mean \"link\"?"},
        {"tables and events on standard output",
         {h, "--config", config, "--events", "-", "--show", "alarms"},
         "--events - and --show both write to standard output"},
        {"events into the configuration",
         {h, "--config", config, "--events", config},
         "--events " + config + " names the same file as --config " + config},
        {"history into the cache",
         {h, "--config", config, "--cache", work_.File("array.json"), "--history",
          work_.File("array.json")},
         "--history " + work_.File("array.json") + " names the same file as --cache"},
        {"plugin log into the events",
         {h, "--config", config, "--events", work_.File("out.log"), "--plugin-log",
          work_.Path() + "/directory/../out.log"},
         "names the same file as --events " + work_.File("out.log")},
        {"events into the signal file",
         {h, "--config", config, "--workdir", work_.Path(), "--events", work_.File("ini/5156.ini")},
         "names the same file as the signal file"},
        {"plugin log through a link to the events",
         {h, "--config", config, "--events", work_.File("later.jsonl"), "--plugin-log",
          work_.File("link.log")},
         "--plugin-log " + work_.File("link.log") + " names the same file as --events " +
             work_.File("later.jsonl")},
        {"events at the end of the history's link",
         {h, "--config", config, "--history", work_.File("history-link.db"), "--events",
          work_.File("later.db")},
         "--events " + work_.File("later.db") + " names the same file as --history " +
             work_.File("history-link.db")},
        {"plugin log on standard output",
         {h, "--config", config, "--plugin-log", "/dev/stdout"},
         "--plugin-log /dev/stdout names the same file as standard output"},
        {"events on standard output beside the tables",
         {h, "--config", config, "--events", "/dev/stdout", "--show", "alarms"},
         "--events /dev/stdout names the same file as standard output"},
        {"events named empty",
         {h, "--config", config, "--events", ""},
         "--events needs a file name"},
        {"history named empty",
         {h, "--config", config, "--history", ""},
         "--history needs a file name"},
        {"rounds with a blank and a sign",
         {h, "--config", config, "--rounds", " -1"},
         "--rounds must be a whole number from 0 to"},
        {"-v and --plugin-log",
         {h, "--config", config, "-v", "--plugin-log", work_.File("p.log")},
         "give one of them"},
        {"history of another program",
         {h, "--config", config, "--history", work_.File("other.db")},
         "its records table has the columns id, payload, not id, time, data_id, record"},
        {"events into a pipe nobody reads",
         {h, "--config", config, "--events", work_.File("pipe")},
         "cannot write events to " + work_.File("pipe") + ": it is a pipe that no program reads"},
        {"signal file a pipe",
         {h, "--config", config, "--workdir", work_.File("pipe-site")},
         "the signal file " + work_.File("pipe-site") +
             "/ini/5156.ini is a pipe, not a regular file"},
        {"missing config file",
         {h, "--config", work_.File("absent.json")},
         "absent.json: No such file or directory"},
        {"config not JSON",
         {h, "--config", work_.File("not-json.json")},
         "is not JSON: * Line 1, Column 10"},
        {"config nested too deep",
         {h, "--config", work_.File("deep.json")},
         "deep.json is not JSON: "},
        {"config a directory",
         {h, "--config", work_.File("directory")},
         "is not a regular file: it is a directory"},
        {"config a device",
         {h, "--config", "/dev/zero"},
         "configuration /dev/zero is not a regular file: it is a character device"},
        {"config too large",
         {h, "--config", work_.File("large.json")},
         "large.json is larger than 1048576 bytes"},
        {"config not an object", {h, "--config", work_.File("array.json")}, "is not a JSON object"},
        {"host name peer", {h, "--config", work_.File("host-name.json")}, "dotted IPv4"},
        {"port out of range", {h, "--config", work_.File("bad-port.json")}, "1 to 65535"},
        {"missing cache",
         {h, "--config", config, "--cache", work_.File("absent.bin")},
         "absent.bin"},
        {"cache a directory",
         {h, "--config", config, "--cache", work_.File("directory")},
         "is not a regular file"},
        {"history in no directory",
         {h, "--config", config, "--history", work_.File("nowhere/history.db")},
         "history " + work_.File("nowhere/history.db") + ": cannot open"},
        {"history not a database",
         {h, "--config", config, "--history", work_.File("garbage.db")},
         "file is not a database"},
        {"events cannot be opened",
         {h, "--config", config, "--events", work_.File("directory")},
         "cannot write events to " + work_.File("directory") + ": Is a directory"},
        {"missing workdir",
         {h, "--config", config, "--workdir", work_.File("nowhere")},
         "not a directory"},
        {"missing plugin",
         {h, "--config", config, "--plugin", work_.File("none.so")},
         "cannot load plugin"},
        {"not a plugin",
         {h, "--config", config, "--plugin", VARDEX_HOST_LIBRARY},
         "has no get_providers"},
        {"simulator set without value",
         {VARDEX_SIM_PATH, "--port", "0", "--set", "1682"},
         "REG=VALUE"},
        {"simulator register", {VARDEX_SIM_PATH, "--set", "1000=1"}, "not served"},
        {"simulator fault", {VARDEX_SIM_PATH, "--fault", "explode-at=3"}, "--fault"},
        {"simulator address",
         {VARDEX_SIM_PATH, "--address", "192.0.2.1", "--port", "0"},
         "not local"},
        {"simulator without cabinets", {VARDEX_SIM_PATH, "--cabinets", "0"}, "from 1"},
        {"simulator ports beyond the last",
         {VARDEX_SIM_PATH, "--port", "65534", "--cabinets", "3"},
         "--cabinets 3 from --port 65534 go beyond port 65535"},
    };
    // Every refusal exits with 2, writes exactly one line on standard error, and writes nothing on
    // standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunToEnd(c.argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.mentions), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_TRUE(run.output.empty()) << run.output;
    }
    // The same-file case for out.log was refused before any file was opened, so out.log does not
    // exist.
    EXPECT_FALSE(std::filesystem::exists(work_.File("out.log")))
        << "refused before anything was written";

    // The plugin's log cannot be made where it goes by default.
    std::filesystem::remove(work_.File("vardex306m_3.log"));
    // A directory at the default log path, so the host cannot open its plugin log there and must
    // refuse.
    std::filesystem::create_directory(work_.File("vardex306m_3.log"));
    const Finished blocked = RunToEnd({h, "--config", config});
    EXPECT_EQ(blocked.status, 2);
    EXPECT_EQ(blocked.errors, "vardex-host: cannot write the plugin's lines to " +
                                  work_.File("vardex306m_3.log") +
                                  ": Is a directory (--plugin-log FILE writes them elsewhere, -v "
                                  "shows them here)\n");
    // The configuration still begins with its opening brace: no refused run wrote over it.
    EXPECT_EQ(ReadWholeFile(config).substr(0, 1), "{") << "the configuration is untouched";
}

// Every program answers -h and --version, and words a wrong option alike.
TEST(ToolCommandLines, help_version_and_option_errors_are_alike_in_every_program) {
    // Each program must answer -h and --help with a usage line, and --version with its name and a
    // dotted number. It must word an unknown option the same way as the others.
    const std::map<std::string, std::string> programs = {
        {"vardex-host", VARDEX_HOST_PATH},
        {"vardex-sim", VARDEX_SIM_PATH},
        {"vardex-points", VARDEX_POINTS_PATH},
        {"vardex-soak", VARDEX_SOAK_PATH},
    };
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        for (const char* help : {"-h", "--help"}) {
            const Finished run = RunToEnd({path, help});
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.output.rfind("Usage: " + name, 0), 0u) << run.output;
        }
        const Finished version = RunToEnd({path, "--version"});
        EXPECT_EQ(version.status, 0);
        // The version text after the name and a space; std::min keeps substr in range when the
        // output is shorter than the name.
        const std::string number =
            version.output.substr(std::min(version.output.size(), name.size() + 1));
        EXPECT_EQ(version.output.rfind(name + " ", 0), 0u) << version.output;
        // Only digits and dots, exactly two dots, ending in a newline: three numbers.
        EXPECT_TRUE(!number.empty() && number.back() == '\n' &&
                    number.find_first_not_of("0123456789.\n") == std::string::npos &&
                    std::count(number.begin(), number.end(), '.') == 2)
            << version.output;
        const Finished wrong = RunToEnd({path, "--bogus"});
        EXPECT_EQ(wrong.status, 2);
        // Exact wording, with the program's own name twice.
        EXPECT_EQ(wrong.errors, name + ": unknown option --bogus (see " + name + " --help)\n");
        EXPECT_TRUE(wrong.output.empty());
    }
}

TEST_F(ReferenceHost, simulator_refuses_a_taken_port) {
    StartSimulator();
    const std::string config = ReadWholeFile(work_.File("config.json"));
    // The port is read back from the configuration that WriteConfig wrote, which ends with
    // "port":, the digits and two braces. For …"port": 40123}} with the last colon at c, the
    // digits start at c + 2 and the last brace is at c + 8, so the length is c + 8 − c − 3 = 5.
    const std::string port =
        config.substr(config.rfind(':') + 2, config.rfind('}') - config.rfind(':') - 3);
    const Finished run = RunToEnd({VARDEX_SIM_PATH, "--port", port});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("the port is taken"), std::string::npos) << run.errors;
    // Cabinets on a range of ports that takes it in: none of them is served.
    const Finished range = RunToEnd(
        {VARDEX_SIM_PATH, "--port", std::to_string(std::stoi(port) - 1), "--cabinets", "2"});
    // Two cabinets starting one port below the taken one cover it, so the simulator refuses the
    // whole range and prints no listening line.
    EXPECT_EQ(range.status, 2);
    EXPECT_NE(range.errors.find("the port is taken"), std::string::npos) << range.errors;
    EXPECT_EQ(range.output, "");
}

}  // namespace

// A site of cabinets, each a cabinet of the simulators or a port of the
// test's own, in working directories of their own.
class SiteHost : public ReferenceHost {
protected:
    // One cabinet of the site: its name, its peer's port, and its working directory relative to
    // the test's.
    struct Cab {
        std::string name;
        int port;
        std::string workdir;  // under the test's directory; created with the usable signal file
    };

    // Writes site.json by hand, one entry per cabinet with mode 1 and its peer, and makes each
    // working directory with ini/. The default signal file is written only where none exists yet.
    void WriteSite(const std::vector<Cab>& cabinets) {
        std::string text = "{\"cabinets\": [";
        for (const Cab& cabinet : cabinets) {
            std::filesystem::create_directories(work_.File(cabinet.workdir + "/ini"));
            if (!std::filesystem::exists(work_.File(cabinet.workdir + "/ini/5156.ini")))
                WriteWholeFile(work_.File(cabinet.workdir + "/ini/5156.ini"), kSignalFile);
            // A comma goes before every entry but the first, which is recognised by its address;
            // names and directories are spliced in unescaped.
            text += std::string(&cabinet == &cabinets.front() ? "" : ",") + "{\"name\": \"" +
                    cabinet.name +
                    "\", \"device\": {\"appSetting\": {\"b_mode\": 1}, \"peer\": {\"address\": "
                    "\"127.0.0.1\", \"port\": " +
                    std::to_string(cabinet.port) + "}}, \"workdir\": \"" + cabinet.workdir + "\"}";
        }
        WriteWholeFile(work_.File("site.json"), text + "]}");
    }

    // A simulator of n cabinets; their ports.
    std::vector<int> StartSite(std::unique_ptr<ChildProcess>& sim, int n,
                               const std::vector<std::string>& extra = {}) {
        // Starts a simulator serving n cabinets on free ports and waits for n listening lines on
        // its standard output. Each line's port follows its last colon. Every output line is
        // parsed as a port, so the simulator's standard output must hold nothing else.
        std::vector<std::string> argv = {VARDEX_SIM_PATH,   "--port",     "0",  "--cabinets",
                                         std::to_string(n), "--duration", "120"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim = std::make_unique<ChildProcess>(argv);
        std::vector<int> ports;
        EXPECT_TRUE(WaitFor([&] {
            return Count(sim->Output(), "listening on ") >= std::size_t(n);
        })) << sim->Errors();
        for (const std::string& line : Lines(sim->Output()))
            ports.push_back(std::stoi(line.substr(line.rfind(':') + 1)));
        return ports;
    }

    // --site takes the place of --config. Each cabinet's working directory comes from the site
    // file, so no --workdir is passed.
    std::vector<std::string> SiteHostArgs(const std::vector<std::string>& extra) const {
        std::vector<std::string> argv = {VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--site",
                                         work_.File("site.json")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // The events of one cabinet, matched by their "cabinet" member, kept in order.
    static std::vector<Json::Value> Of(const std::vector<Json::Value>& events,
                                       const std::string& cabinet) {
        std::vector<Json::Value> matching;
        for (const Json::Value& event : events)
            if (event["cabinet"].asString() == cabinet) matching.push_back(event);
        return matching;
    }
};

// Two healthy cabinets, one refusing connections and one whose peer drips
// its answers, polled by two threads: the healthy ones are polled on time
// round after round, each event and history row names its cabinet, the
// refusing one says its own reason; SIGTERM while the dripping round runs
// ends everything at once, long before that round could end (38 s).
TEST_F(SiteHost, a_failing_and_a_slow_cabinet_hold_up_no_other_and_a_stop_ends_them_all) {
    std::unique_ptr<ChildProcess> healthy;
    std::unique_ptr<ChildProcess> dripping;
    // Two healthy cabinets from one simulator, and one more from a second simulator that answers
    // slowly.
    const std::vector<int> ports = StartSite(healthy, 2);
    const std::vector<int> slow = StartSite(dripping, 1, {"--fault", "slow-at=1"});
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_EQ(slow.size(), 1u);
    const RefusingPort refusing;
    // row-c points at the refusing port and row-d at the slow simulator.
    WriteSite({{"row-a", ports[0], "a"},
               {"row-b", ports[1], "b"},
               {"row-c", refusing.Port(), "c"},
               {"row-d", slow[0], "d"}});
    const std::string events = work_.File("site.jsonl");
    const std::string history = work_.File("site.db");
    // Four cabinets, two polling threads, a round every second, and no records in the events.
    ChildProcess host(SiteHostArgs({"--threads", "2", "--interval", "1", "--events", events,
                                    "--no-records", "--history", history}));
    // Four rounds of each healthy cabinet while row-d's first round drips.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Waits for round 4 of both healthy cabinets within 20 s, while row-d's first round is
            // still on its first answer.
            const std::string errors = host.Errors();
            return errors.find("row-a: round 4 completed") != std::string::npos &&
                   errors.find("row-b: round 4 completed") != std::string::npos;
        },
        20s))
        << host.Errors();
    EXPECT_EQ(host.Errors().find("row-d: round 1 completed"), std::string::npos);
    const auto signalled = Clock::now();
    host.Signal(SIGTERM);
    const int status = host.Wait(30s);
    const auto took = Clock::now() - signalled;
    EXPECT_LT(took, kEmulated ? 3s : 1s) << std::chrono::duration<double>(took).count() << " s";
    // row-c failed every round, so the status is 1 even though the healthy cabinets completed
    // theirs.
    EXPECT_EQ(status, 1) << "row-c failed every round";
    const std::string errors = host.Errors();
    EXPECT_NE(errors.find("vardex-host: row-d: summary: stopped by SIGTERM during RefreshStatus: "
                          "round 1 left unfinished"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("vardex-host: row-c: round 1 failed after "), std::string::npos);
    EXPECT_NE(errors.find("connect to 127.0.0.1:" + std::to_string(refusing.Port()) +
                          ": Connection refused"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("vardex-host: site summary: 4 cabinets, 2 threads; "), std::string::npos)
        << errors;

    const std::vector<Json::Value> all = ReadEvents(events);
    // Every event except the site-wide one names its cabinet.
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
        // Each healthy cabinet completed at least its four rounds with none failed or late, and
        // the history holds one row per completed round.
        EXPECT_GE(summary[0]["completed"].asUInt(), 4u);
        EXPECT_EQ(summary[0]["failed"], 0);
        EXPECT_EQ(summary[0]["late"], 0) << "a failing and a slow cabinet held this one up";
        EXPECT_EQ(summary[0]["onTime"], summary[0]["rounds"]);
        EXPECT_EQ(Only(own, "publish").size(), summary[0]["completed"].asUInt());
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = '" + name + "'"),
                  summary[0]["completed"].asInt64());
    }
    // The refusing cabinet and the slow one published nothing, and row-c's reasons name its own
    // port.
    EXPECT_TRUE(Only(Of(all, "row-c"), "publish").empty());
    for (const Json::Value& refresh : Only(Of(all, "row-c"), "refresh"))
        EXPECT_NE(refresh["reason"].asString().find(std::to_string(refusing.Port())),
                  std::string::npos)
            << refresh;
    EXPECT_TRUE(Only(Of(all, "row-d"), "publish").empty());
    // The history holds rows of the healthy cabinets only.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL OR cabinet NOT IN "
                      "('row-a', 'row-b')"),
              0);
    const std::vector<Json::Value> site = Only(all, "site");
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0]["cabinets"], 4);
    EXPECT_EQ(site[0]["threads"], 2);
    // The two simulators are stopped here, because the fixture's sim_ holds neither.
    dripping->Signal(SIGTERM);
    dripping->Wait(20s);
    healthy->Signal(SIGTERM);
    healthy->Wait(20s);
}

TEST_F(SiteHost, check_names_the_cabinet_of_every_finding) {
    // Ports that nothing listens on: --check polls nothing.
    WriteSite({{"row-a", 1502, "a"}, {"row-b", 1503, "b"}});
    // row-b's signal file is overwritten with one that has no [AI].
    WriteWholeFile(work_.File("b/ini/5156.ini"), "[ALARM]\n");
    const Finished run = RunToEnd(SiteHostArgs({"--check"}));
    EXPECT_EQ(run.status, 1) << run.errors;
    bool bSaysWhy = false;
    for (const std::string& line : Lines(run.output)) {
        EXPECT_TRUE(line.rfind("row-a: ", 0) == 0 || line.rfind("row-b: ", 0) == 0) << line;
        // At least one of row-b's lines must mention AI, the reason its file does not load.
        if (line.rfind("row-b: ", 0) == 0 && line.find("AI") != std::string::npos) bSaysWhy = true;
    }
    EXPECT_TRUE(bSaysWhy) << run.output;
}

// A history written by a host of one cabinet before cabinets had names:
// read as it is, then extended with the column and the site's rows, each
// cabinet restoring its own newest row.
// Another process holding the history locked for longer than the interval
// holds up no round: the records wait for it, then all go in, each said
// stored once it is; what the database never takes is not stored.
TEST_F(SiteHost, a_locked_history_holds_up_no_round_and_loses_no_record) {
    std::unique_ptr<ChildProcess> sim;
    const std::vector<int> ports = StartSite(sim, 2);
    ASSERT_EQ(ports.size(), 2u);
    WriteSite({{"row-a", ports[0], "a"}, {"row-b", ports[1], "b"}});
    const std::string history = work_.File("site.db");
    const std::string events = work_.File("site.jsonl");
    // Five rounds a second apart for two cabinets, storing into a history file.
    ChildProcess host(SiteHostArgs({"--rounds", "5", "--interval", "1", "--history", history,
                                    "--events", events, "--no-records"}));
    // Waits up to 20 s until both cabinets report the given round as completed.
    const auto reached = [&](const std::string& round) {
        return WaitFor(
            [&] {
                const std::string errors = host.Errors();
                return errors.find("row-a: round " + round + " completed") != std::string::npos &&
                       errors.find("row-b: round " + round + " completed") != std::string::npos;
            },
            20s);
    };
    ASSERT_TRUE(reached("1")) << host.Errors();
    Database other(history);
    // BEGIN IMMEDIATE takes SQLite's reserved lock at once: other connections may still read, but
    // cannot write until it ends.
    other.Exec("BEGIN IMMEDIATE");
    // Taken inside the lock, so nobody else can have written since.
    const long long before = other.Exec("SELECT COUNT(*) FROM records");
    // Three rounds of each while the lock is held: well past the interval.
    ASSERT_TRUE(reached("4")) << host.Errors();
    // Unchanged while the lock is held: the records of rounds 2 to 4 are waiting, not lost.
    EXPECT_EQ(other.Exec("SELECT COUNT(*) FROM records"), before);
    // Rolling back releases the lock, and the waiting records go in.
    other.Exec("ROLLBACK");
    EXPECT_EQ(host.Wait(30s), 0) << host.Errors();
    const std::string errors = host.Errors();
    EXPECT_NE(errors.find("row-a: round 1 completed in "), std::string::npos) << errors;
    EXPECT_NE(errors.find(": record published and queued for the history, "), std::string::npos)
        << errors;
    // Five rounds of two cabinets give 10 records.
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
        for (const Json::Value& event : stored) EXPECT_EQ(event["stored"], true) << event;
        // A round's refresh reports that its record was queued for the history rather than stored.
        EXPECT_EQ(Only(own, "refresh")[0]["queued"], true);
        // Read through the same connection after its rollback: five rows for each cabinet.
        EXPECT_EQ(other.Exec("SELECT COUNT(*) FROM records WHERE cabinet = '" + name + "'"), 5);
    }
    const std::vector<Json::Value> site = Only(all, "site");
    ASSERT_EQ(site.size(), 1u);
    EXPECT_EQ(site[0]["historyStored"], 10);
    // No record was turned away because the queue was full.
    EXPECT_EQ(site[0]["historyQueueFull"], 0);
    sim->Signal(SIGTERM);
    sim->Wait(20s);
}

TEST_F(SiteHost, an_old_single_cabinet_history_is_read_and_extended) {
    const std::string history = work_.File("old.db");
    std::vector<unsigned char> record(vardex::kRecordSize, 0);
    {
        Database db(history);
        // The table as a one-cabinet host made it: no cabinet column and one zero record.
        db.Exec(
            "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL,"
            " data_id INTEGER NOT NULL, record BLOB NOT NULL)");
        db.Exec(
            "INSERT INTO records (time, data_id, record) VALUES ('2026-01-02T03:04:05', 5156,"
            " zeroblob(" +
            std::to_string(vardex::kRecordSize) + "))");
    }
    const Finished old = RunToEnd({VARDEX_HOST_PATH, "--history", history, "--read-history",
                                   "--show", "registers", "--format", "csv"});
    EXPECT_EQ(old.status, 0) << old.errors;
    // The old history is read as it is: the CSV starts with time and has no cabinet column.
    EXPECT_EQ(old.output.substr(0, 5), "time,") << "a history of one cabinet: no cabinet column";

    std::unique_ptr<ChildProcess> sim;
    const std::vector<int> ports = StartSite(sim, 2);
    ASSERT_EQ(ports.size(), 2u);
    WriteSite({{"row-a", ports[0], "a"}, {"row-b", ports[1], "b"}});
    // A site run adds its cabinets' rows, and the old row keeps a NULL cabinet.
    const Finished first =
        RunToEnd(SiteHostArgs({"--rounds", "2", "--interval", "0", "--history", history}));
    EXPECT_EQ(first.status, 0) << first.errors;
    {
        Database db(history);
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL"), 1);
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = 'row-a'"), 2);
        EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet = 'row-b'"), 2);
    }
    // --cabinet picks one cabinet's rows, and the CSV now starts with a cabinet column.
    const Finished onlyB = RunToEnd({VARDEX_HOST_PATH, "--history", history, "--read-history",
                                     "--show", "alarms", "--format", "csv", "--cabinet", "row-b"});
    EXPECT_EQ(onlyB.status, 0) << onlyB.errors;
    const std::vector<std::string> rows = Lines(onlyB.output);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].substr(0, 13), "cabinet,time,");
    EXPECT_EQ(rows.size(), 1 + 2 * vardex::kAlarmPointCount);
    // Every row belongs to row-b: two records of 570 rows each, plus the header.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].substr(0, 6), "row-b,");

    const std::string events = work_.File("restore.jsonl");
    // Each cabinet restores its own newest row, and the device takes it.
    const Finished restored = RunToEnd(SiteHostArgs(
        {"--rounds", "1", "--history", history, "--restore", "--events", events, "--no-records"}));
    EXPECT_EQ(restored.status, 0) << restored.errors;
    for (const std::string name : {"row-a", "row-b"}) {
        const std::vector<Json::Value> cache = Only(Of(ReadEvents(events), name), "cache");
        ASSERT_EQ(cache.size(), 1u) << name;
        EXPECT_EQ(cache[0]["result"], 1);
    }
    // The one cabinet of a --config host still finds its own row, NULL.
    WriteConfig(std::to_string(ports[0]));
    // A --config host restores from the rows with a NULL cabinet and still completes its round.
    const Finished single = RunToEnd(Host({"--rounds", "1", "--history", history, "--restore"}));
    EXPECT_EQ(single.status, 0) << single.errors;
    EXPECT_NE(single.errors.find("vardex-host: round 1 completed"), std::string::npos)
        << single.errors;
    Database db(history);
    // The old row, the restored record stored again, and the round's.
    EXPECT_EQ(db.Exec("SELECT COUNT(*) FROM records WHERE cabinet IS NULL"), 3);
    sim->Signal(SIGTERM);
    sim->Wait(20s);
}

TEST_F(SiteHost, refuses_a_wrong_site_file_with_one_line_naming_the_file_and_cabinet) {
    std::filesystem::create_directory(work_.File("a"));
    // A peer that passes validation. Nothing polls it, because every case is refused first.
    const std::string peer = "\"peer\": {\"address\": \"127.0.0.1\", \"port\": 1502}";
    const std::string a = "{\"name\": \"row-a\", \"device\": {" + peer + "}, \"workdir\": \"a\"}";
    const struct {
        const char* name;
        std::string site;
        std::string says;
    } cases[] = {
        {"not a list", "{\"cabinets\": {}}", "\"cabinets\" must be a list"},
        {"duplicate name", "{\"cabinets\": [" + a + ", " + a + "]}",
         "cabinet \"row-a\" is named twice (cabinets 1 and 2)"},
        {"missing peer", "{\"cabinets\": [{\"name\": \"row-b\", \"device\": {}}]}",
         "cabinet \"row-b\": its configuration names no \"peer\""},
        {"unknown member",
         "{\"cabinets\": [{\"name\": \"row-c\", \"device\": {" + peer + "}, \"dir\": \"a\"}]}",
         "cabinet \"row-c\": unknown member \"dir\""},
        {"no name", "{\"cabinets\": [{\"device\": {" + peer + "}}]}", "cabinet 1 has no \"name\""},
        {"missing workdir",
         "{\"cabinets\": [{\"name\": \"row-e\", \"device\": {" + peer +
             "}, \"workdir\": \"nowhere\"}]}",
         "cabinet \"row-e\": \"workdir\""},
        {"config file missing",
         "{\"cabinets\": [{\"name\": \"row-f\", \"config\": \"none.json\"}]}",
         "cabinet \"row-f\": "},
    };
    // Each refusal exits with 2 and names the site file and the problem in one line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(work_.File("site.json"), c.site);
        const Finished run = RunToEnd(SiteHostArgs({"--rounds", "1", "--http", "0"}));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("site " + work_.File("site.json")), std::string::npos)
            << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
    // Giving --site and --config together is refused.
    const Finished both = RunToEnd(SiteHostArgs({"--config", work_.File("config.json")}));
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.errors.find("--site and --config cannot be combined"), std::string::npos);
}
