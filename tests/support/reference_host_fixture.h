#pragma once

// What the end-to-end tests of vardex-host share: vardex-host against
// vardex-sim on the loopback, as a person runs them, in a working directory
// of the test's own; the event lines read back; ports that refuse or never
// answer; a site of cabinets.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vardex::testing {

// The usable signal file every cabinet of the tests starts with.
extern const std::string kSignalFile;

// Programs run slower under the emulator; bounds on how soon something
// ends allow for it.
extern const bool kEmulated;

std::vector<std::string> Lines(const std::string& text);

std::size_t Count(const std::string& text, const std::string& part);

// Well-formed UTF-8, checked here independently of the host's own code.
bool WellFormedUtf8(const std::string& text);

// Whether text has the shape of pattern: 'd' a digit, '+' a sign, any
// other character itself.
bool Shaped(const std::string& text, const std::string& pattern);

// Each line one JSON object in well-formed UTF-8; a failure names the line.
std::vector<Json::Value> ParseEventLines(const std::string& text);

// The events a file holds so far: a line the host is still writing is left
// for the next look.
std::vector<Json::Value> ReadEvents(const std::string& path);

std::vector<std::string> Names(const std::vector<Json::Value>& events);

std::vector<Json::Value> Only(const std::vector<Json::Value>& events, const std::string& name);

// The record without its time stamp, as hex.
std::string WithoutStamp(const Json::Value& event);

// Waits until check() holds; false after the timeout.
bool WaitFor(const std::function<bool()>& check,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until the events file holds the refresh event of poll call.
bool WaitForRefresh(const std::string& events, int call);

// A loopback port that refuses connections: bound, never listening, held
// for the object's life so that nobody else takes it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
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
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    int Port() const { return port_; }

private:
    int listener_;
    int clients_[3] = {};
    int port_ = 0;
};

// A signal file listing every alarm point with an id.
std::string FullSignalFile(const std::string& firstId);

class reference_host : public ::testing::Test {
protected:
    void SetUp() override;

    // The configuration, with a peer at that port or without one.
    void WriteConfig(const std::string& port);

    // Starts the simulator on a free port and points the configuration at it.
    void StartSimulator(const std::vector<std::string>& extra = {});

    void StopSimulator();

    std::vector<std::string> Host(const std::vector<std::string>& extra) const;

    void TearDown() override;

    // The plugin's lines of the runs so far, in the default log.
    std::string PluginLog() const;

    const std::string startedIn_ = std::filesystem::current_path().string();

    TempDir work_;
    std::unique_ptr<ChildProcess> sim_;
    std::string simPort_;  // the port the simulator listens on
};

// A site of cabinets, each a cabinet of the simulators or a port of the
// test's own, in working directories of their own.
class site_host : public reference_host {
protected:
    struct Cab {
        std::string name;
        int port;
        std::string workdir;  // under the test's directory; created with the usable signal file
    };

    void WriteSite(const std::vector<Cab>& cabinets);

    // A simulator of n cabinets; their ports.
    std::vector<int> StartSite(std::unique_ptr<ChildProcess>& sim, int n,
                               const std::vector<std::string>& extra = {});

    std::vector<std::string> SiteHostArgs(const std::vector<std::string>& extra) const;

    static std::vector<Json::Value> Of(const std::vector<Json::Value>& events,
                                       const std::string& cabinet);
};

}  // namespace vardex::testing
