/*
 * Supports tests that run the reference host program against a device simulator. Helpers read the
 * host's JSON-lines event files, check UTF-8 and text shapes, and wait for conditions; two socket
 * types give one port that refuses and one that never answers. The fixtures write the config or
 * site file, start and stop the simulator and build the host's command lines. SetUp runs first,
 * moving into the work directory where every file is written.
 */
#include "tests/support/reference_host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "device/alarm_table.h"
#include "device/register_map.h"
#include "tests/support/json_text.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"

namespace vardex::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The signal file each device directory gets: one analogue point and two alarm points, written to
// ini/5156.ini.
const std::string kSignalFile =
    "[AI]\n"
    "T1=ABCDEFGHIJ,Supply temperature\n"
    "[ALARM]\n"
    "列头柜#空调 第一主路U1上限=0101001\n"
    "空调#3 告警_风机12故障=0604039\n";

// Programs run slower under the emulator; bounds on how soon something
// ends allow for it.
const bool kEmulated = std::string(VARDEX_TARGET_EMULATOR) != "";

std::vector<std::string> Lines(const std::string& text) { return SplitLines(text); }

// Counts non-overlapping occurrences, because the search resumes after each match, so
// Count("aaaa", "aa") is 2.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Well-formed UTF-8, checked here independently of the host's own code.
bool WellFormedUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length; 0xc0, 0xc1 and bytes above 0xf4 start no valid
        // sequence and give 0. For example, 0xc3 0xa9 gives n 2 with one continuation byte of the
        // form 10xxxxxx.
        std::size_t n = c < 0x80                 ? 1
                        : c >= 0xc2 && c <= 0xdf ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        // The bounds on the second byte rule out overlong three- and four-byte forms, UTF-16
        // surrogates after 0xed and code points above U+10FFFF after 0xf4; for a one-byte
        // sequence, c1 is c itself and no rule applies.
        const auto c1 = static_cast<unsigned char>(text[i + (n > 1 ? 1 : 0)]);
        if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
            (c == 0xf4 && c1 > 0x8f))
            return false;
        i += n;
    }
    return true;
}

// Whether text has the shape of pattern: 'd' a digit, '+' a sign, any
// other character itself.
bool Shaped(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char p = pattern[i];
        const char c = text[i];
        if (p == 'd'   ? !std::isdigit(static_cast<unsigned char>(c))
            : p == '+' ? c != '+' && c != '-'
                       : c != p)
            return false;
    }
    return true;
}

// Each line one JSON object in well-formed UTF-8; a failure names the line.
std::vector<Json::Value> ParseEventLines(const std::string& text) {
    std::vector<Json::Value> events;
    for (const std::string& line : Lines(text)) {
        Json::Value event;
        // A parse failure leaves event null, so the check below reports it; the null value is
        // still pushed, so the events stay aligned with the lines.
        try {
            event = vardex::testing::ParseJson(line);
        } catch (const std::invalid_argument&) {
        }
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
    // Everything after the last newline is dropped: "a\nb" keeps "a\n". With no newline, rfind
    // gives npos, npos + 1 wraps to 0, and nothing is parsed.
    return ParseEventLines(text.substr(0, text.rfind('\n') + 1));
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
    // The record is hex, two characters per byte, so 2 * kStampOffset characters are the bytes
    // before the stamp.
    return event["record"].asString().substr(0, 2 * vardex::kStampOffset);
}

// Waits until check() holds; false after the timeout.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return check();
}

// Waits until the events file holds the refresh event of poll call.
bool WaitForRefresh(const std::string& events, int call) {
    // Rereads and reparses the whole events file on each try, within WaitFor's default timeout.
    return WaitFor([&] {
        for (const Json::Value& event : Only(ReadEvents(events), "refresh"))
            if (event["call"] == call) return true;
        return false;
    });
}

// Binds an ephemeral loopback port without listening, so connections to it are refused;
// getsockname reads back the port the kernel chose, which stays taken while the socket lives.
RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

UnansweredPort::UnansweredPort() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A backlog of 0 plus the client connects below fill the accept queue, and nothing ever
    // accepts, so a later connection waits without an answer.
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    port_ = ntohs(address.sin_port);
    for (int& client : clients_) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(client, reinterpret_cast<const sockaddr*>(&address), length);
    }
    std::this_thread::sleep_for(200ms);  // the queue's places taken
}

UnansweredPort::~UnansweredPort() {
    for (const int client : clients_) close(client);
    close(listener_);
}

// A signal file listing every alarm point with an id.
std::string FullSignalFile(const std::string& firstId) {
    std::string file = "[AI]\nT1=ABCDEFGHIJ,Supply temperature\n[ALARM]\n";
    int n = 0;
    // The first point gets firstId, and the rest get ID plus their one-based position: since n++
    // is tested before the branch, the second point gets ID2 and the third ID3.
    for (const vardex::AlarmPoint& point : vardex::AlarmTable())
        file += point.name + "=" + (n++ == 0 ? firstId : "ID" + std::to_string(n)) + "\n";
    return file;
}

void reference_host::SetUp() {
    // The host's programs start here: the plugin's log, by default in the
    // directory the host starts in, lands in the test's own directory.
    ASSERT_EQ(chdir(work_.Path().c_str()), 0);
    // An empty port writes a config without a peer, until StartSimulator supplies one.
    WriteConfig("");
    std::filesystem::create_directory(work_.File("ini"));
    WriteWholeFile(work_.File("ini/5156.ini"), kSignalFile);
}

void reference_host::WriteConfig(const std::string& port) {
    WriteWholeFile(
        work_.File("config.json"),
        "{\"appSetting\": {\"b_mode\": 1}" +
            (port.empty() ? std::string()
                          : ", \"peer\": {\"address\": \"127.0.0.1\", \"port\": " + port + "}") +
            "}");
}

void reference_host::StartSimulator(const std::vector<std::string>& extra) {
    // Any running simulator is stopped first, so calling this twice replaces it.
    StopSimulator();
    std::vector<std::string> argv = {VARDEX_SIM_PATH, "--port", "0", "--duration", "120"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(argv);
    // Port 0 lets the simulator pick a free port, read back from the text after the last colon of
    // its "listening on" line; on a timeout, the assert returns early and the config keeps no
    // peer.
    const std::string listening = sim_->WaitForLine("listening on ", 20s);
    ASSERT_FALSE(listening.empty()) << sim_->Errors();
    simPort_ = listening.substr(listening.rfind(':') + 1);
    WriteConfig(simPort_);
}

void reference_host::StopSimulator() {
    if (!sim_) return;
    sim_->Signal(SIGTERM);
    // The simulator is expected to exit with status 0 within 20 seconds of SIGTERM.
    EXPECT_EQ(sim_->Wait(20s), 0);
    sim_.reset();
}

std::vector<std::string> reference_host::Host(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {
        VARDEX_HOST_PATH,          "--plugin",  VARDEX_PLUGIN_PATH, "--config",
        work_.File("config.json"), "--workdir", work_.Path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

void reference_host::TearDown() {
    StopSimulator();
    // Back to startedIn_, undoing SetUp's chdir before the next test.
    EXPECT_EQ(chdir(startedIn_.c_str()), 0);
}

std::string reference_host::PluginLog() const {
    return ReadWholeFile(work_.File("vardex306m_3.log"));
}

void site_host::WriteSite(const std::vector<Cab>& cabinets) {
    std::string text = "{\"cabinets\": [";
    for (const Cab& cabinet : cabinets) {
        std::filesystem::create_directories(work_.File(cabinet.workdir + "/ini"));
        // An existing signal file is kept, so a test may write its own before calling this.
        if (!std::filesystem::exists(work_.File(cabinet.workdir + "/ini/5156.ini")))
            WriteWholeFile(work_.File(cabinet.workdir + "/ini/5156.ini"), kSignalFile);
        // The first cabinet, found by address, gets no leading comma.
        text += std::string(&cabinet == &cabinets.front() ? "" : ",") + "{\"name\": \"" +
                cabinet.name +
                "\", \"device\": {\"appSetting\": {\"b_mode\": 1}, \"peer\": {\"address\": "
                "\"127.0.0.1\", \"port\": " +
                std::to_string(cabinet.port) + "}}, \"workdir\": \"" + cabinet.workdir + "\"}";
    }
    WriteWholeFile(work_.File("site.json"), text + "]}");
}

std::vector<int> site_host::StartSite(std::unique_ptr<ChildProcess>& sim, int n,
                                      const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {VARDEX_SIM_PATH,   "--port",     "0",  "--cabinets",
                                     std::to_string(n), "--duration", "120"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sim = std::make_unique<ChildProcess>(argv);
    std::vector<int> ports;
    // Waits until the output holds one "listening on" line per cabinet, then reads a port from the
    // text after the last colon of every output line, in printed order.
    EXPECT_TRUE(WaitFor([&] { return Count(sim->Output(), "listening on ") >= std::size_t(n); }))
        << sim->Errors();
    for (const std::string& line : Lines(sim->Output()))
        ports.push_back(std::stoi(line.substr(line.rfind(':') + 1)));
    return ports;
}

// Like Host, but the host reads the cabinets from site.json instead of one config.
std::vector<std::string> site_host::SiteHostArgs(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {VARDEX_HOST_PATH, "--plugin", VARDEX_PLUGIN_PATH, "--site",
                                     work_.File("site.json")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::vector<Json::Value> site_host::Of(const std::vector<Json::Value>& events,
                                       const std::string& cabinet) {
    std::vector<Json::Value> matching;
    for (const Json::Value& event : events)
        if (event["cabinet"].asString() == cabinet) matching.push_back(event);
    return matching;
}

}  // namespace vardex::testing
