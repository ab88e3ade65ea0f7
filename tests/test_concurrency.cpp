// One device driven by several host threads at once against a live peer on
// the loopback: two threads polling, one loading cached records, one
// reloading the settings in every mode, one sending control commands and one
// asking for values. Every record the host receives must be whole (all of
// one round or all of one cache load), stored in history as published,
// checked against one version of the settings, and the device must be idle
// and usable afterwards.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <json/value.h>

#include "device/alarm_table.h"
#include "device/record_registers.h"
#include "device/register_map.h"
#include "record_device/record_bytes.h"
#include "tests/support/cabinet_samples.h"
#include "tests/support/completion_sequence.h"
#include "tests/support/device_probe.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/stdout_silenced.h"
#include "tests/support/temp_dir.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::testing::TempWorkDir;

namespace fs = std::filesystem;
using vardex::kFirstRegister;
using vardex::kReadRequests;
using vardex::kRecordSize;
using vardex::kRegisterCount;
using vardex::kStampOffset;
using vardex::peer::Fault;
using vardex::peer::ModbusPeer;
using vardex::peer::PeerRequest;
using vardex::testing::CompletionSequence;
using vardex::testing::DeviceProbe;
using vardex::testing::ManualClock;
using vardex::testing::RecordingHost;
using vardex::testing::SeenCompletion;
using vardex::testing::SendSP;
using vardex::testing::SplitIntoCompletions;
using vardex::testing::StdoutSilenced;
using vardex::testing::UniformRecord;
using vardex::testing::UniformRegisters;
using vardex::testing::VersionedThresholdSettings;
using vardex::testing::WriteVersionedSignalFile;

constexpr std::uint32_t kDataId = 5156;
constexpr int kPhases = 3;
// Each phase the peer serves one constant register value; cache loads fill
// their records with values of their own, one per load.
constexpr std::uint16_t kPeerPattern[kPhases] = {0x1357, 0x2468, 0x3579};
constexpr std::uint16_t kCacheFillBase = 0xC000;
constexpr std::uint16_t kCacheFillLimit = 0xD000;

// Per phase: the two polling threads call until the peer has seen this many
// rounds (a call while the other thread's round runs returns at once); the
// other threads go on while the pollers do. Every thread has a cap.
constexpr int kRoundsPerPhase = 60;
constexpr int kPollCallCap = 200000;
constexpr int kCacheLoadCap = 200;
constexpr int kSettingsCap = 200;
constexpr int kControlCap = 2000;
constexpr int kValueCap = 5000;

// Some connections fail at one request, so that failed rounds write part
// of their answers into the record while other threads publish it.
constexpr int kFaultyConnectionsUpTo = 1000;
bool Faulty(int connection) { return connection % 4 == 0; }
int FaultyRequest(int connection) {
    return 1 + (connection * 7) % static_cast<int>(kReadRequests.size());
}

// The cabinet with analog values of its own, so that the checks of modes 1
// and 5 compare and report while the other threads run.
class AlternatingValuesCabinet : public DeviceProbe {
public:
    AlternatingValuesCabinet() { SetClock(clock); }

    void GenJsonData() override {
        ++generation_;
        Json::Value& values = CompletionValues();
        values["mainU1"] = generation_ % 2 == 0 ? 250.0 : 270.0;
        values["mainI1"] = static_cast<double>(generation_ % 100);
    }

    // Runs once in every completion, whatever the mode.
    void RunCheckThreshold() override {
        ++completions;
        DeviceProbe::RunCheckThreshold();
    }

    std::atomic<int> completions{0};
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

private:
    int generation_ = 0;
};

Json::Value Mode(int mode) {
    Json::Value config;
    config["appSetting"]["b_mode"] = mode;
    return config;
}

// Mode 3: signal maps.
Json::Value Mode3Settings() {
    Json::Value config = Mode(3);
    Json::Value& entry = config["thresholdSetting"]["mainU1"];
    entry["SignalName"] = "main U1";
    entry["NMAlarmID"] = "0101001";
    entry["ID"] = "5156010010001";
    entry["SignalNumber"] = 1;
    return config;
}

// The two versions of the settings of modes 1 and 5.
constexpr char kSettingsVersions[] = {'A', 'B'};

const std::set<std::string> kValueAnswers = {"数据未就绪", "数据已超时", "不支持变量"};

struct Counts {
    std::atomic<int> pollCalls{0};
    std::atomic<int> cacheLoads{0};
    std::atomic<int> refusedLoads{0};
    std::atomic<int> busyLoads{0};
    std::atomic<int> settingsLoads{0};
    std::atomic<int> controls{0};
    std::atomic<int> valueQueries{0};
};

class concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        WriteVersionedSignalFile(kSettingsVersions[0]);
        ASSERT_TRUE(fs::exists("ini/5156.ini"));

        for (int c = 1; c <= kFaultyConnectionsUpTo; ++c)
            if (Faulty(c)) peer.AddFault({Fault::Kind::Exception, FaultyRequest(c), c});

        Json::Value config;
        config["peer"]["address"] = peer.Address();
        config["peer"]["port"] = peer.Port();
        config["dataId"] = kDataId;
        device.Init(host.controller, 1, config);
        {
            // As the host does before it polls: the record carries the data id from here on.
            StdoutSilenced quiet;
            device.InitSetting(Mode(1));
        }
        // The change reports of mode 1 have settings to work with.
        for (const char version : kSettingsVersions) {
            HMQVDevice::BAOSetting& setting =
                device.aoSettings_[std::string(1, version) + "156010010001"];
            setting.absEnabled = true;
            setting.absDelta = 5.0f;
        }
        host.observer->Clear();
    }

    // One phase: every thread started together on the device, all joined.
    void RunPhase(Counts& counts, std::vector<std::string>& failures) {
        std::mutex failuresMutex;
        const auto fail = [&](const std::string& what) {
            const std::lock_guard<std::mutex> lock(failuresMutex);
            failures.push_back(what);
        };
        std::atomic<int> pollersLeft{2};

        const int roundsWanted = peer.Connections() + kRoundsPerPhase;
        const auto poller = [&] {
            for (int i = 0; i < kPollCallCap && peer.Connections() < roundsWanted; ++i) {
                // A hold command keeps polling off for 61 s after the last
                // round: let that time pass.
                if (device.pollBusy_ == 320) device.clock->Advance(61);
                if (device.RefreshStatus() != 0) fail("RefreshStatus returned other than 0");
                ++counts.pollCalls;
                std::this_thread::yield();
            }
            --pollersLeft;
        };
        const auto cacheLoader = [&] {
            for (int i = 0; i < kCacheLoadCap && pollersLeft > 0; ++i) {
                if (i % 5 == 4) {
                    const std::vector<unsigned char> shorter(kRecordSize - 1, 0x77);
                    if (device.LoadFromCache(shorter.data(), static_cast<int>(shorter.size())) != 0)
                        fail("a record of the wrong length was loaded");
                    ++counts.refusedLoads;
                    continue;
                }
                const int n = nextFill++;
                const auto fill = static_cast<std::uint16_t>(kCacheFillBase + n);
                if (fill >= kCacheFillLimit) break;
                const std::vector<unsigned char> record = UniformRecord(fill, kDataId);
                // Refused (0) only while completions are too far behind;
                // then nothing changed and nothing is published.
                if (device.LoadFromCache(record.data(), static_cast<int>(record.size())) != 1) {
                    ++counts.busyLoads;
                    continue;
                }
                const std::lock_guard<std::mutex> lock(loadedMutex);
                loadedFills.insert(fill);
                ++counts.cacheLoads;
            }
        };
        const auto settings = [&] {
            const Json::Value configs[] = {Mode(1), Mode3Settings(), Mode(5), Mode(0)};
            // Each load stays in force until a completion has run with it,
            // so that every mode and both signal files are checked.
            for (int i = 0; i < kSettingsCap && pollersLeft > 0; ++i) {
                try {
                    const char version = kSettingsVersions[(i / 4) % 2];
                    if (i % 4 == 0) WriteVersionedSignalFile(version);
                    const Json::Value& config =
                        i % 4 == 2 ? VersionedThresholdSettings(version) : configs[i % 4];
                    if (device.InitSetting(config) != 1)
                        fail("InitSetting returned other than the host's 1");
                } catch (const std::exception& e) {
                    fail(std::string("InitSetting threw: ") + e.what());
                }
                ++counts.settingsLoads;
                // A completion counted from here on started after the load.
                const int seen = device.completions;
                while (device.completions == seen && pollersLeft > 0) std::this_thread::yield();
            }
        };
        const auto control = [&] {
            const std::string object = "{\"signal_id\": \"\"}";
            const std::string text = "abc";
            for (int i = 0; i < kControlCap && pollersLeft > 0; ++i) {
                int returned = 0;
                std::int32_t state = 0;
                switch (i % 4) {
                    case 0:
                        if (device.DeviceIoControl(310, object.data(),
                                                   static_cast<int>(object.size()), nullptr, 0,
                                                   returned) != 0)
                            fail("310 with an object was not passed to the host");
                        break;
                    case 1:
                        if (device.DeviceIoControl(310, text.data(), static_cast<int>(text.size()),
                                                   nullptr, 0, returned) != -1)
                            fail("310 with text that is not JSON was accepted");
                        break;
                    case 2:
                        // Rare, so that polling is not held off most of the time.
                        if (i % 40 != 2) break;
                        if (device.DeviceIoControl(320, object.data(),
                                                   static_cast<int>(object.size()), nullptr, 0,
                                                   returned) != 0)
                            fail("320 with an object was not passed to the host");
                        break;
                    default:
                        if (device.DeviceIoControl(7, nullptr, 0, &state, sizeof state, returned) !=
                                0 ||
                            state != -1 || returned != 4)
                            fail("command 7 did not report the control state -1");
                        break;
                }
                ++counts.controls;
                std::this_thread::yield();
            }
        };
        const auto values = [&] {
            bool ready = false;
            for (int i = 0; i < kValueCap && pollersLeft > 0; ++i) {
                try {
                    device.Get_Value(0, "any");
                    fail("Get_Value returned a value");
                } catch (const std::out_of_range& e) {
                    const std::string answer = e.what();
                    if (kValueAnswers.count(answer) == 0) fail("Get_Value answered " + answer);
                    if (ready && answer == "数据未就绪")
                        fail("data not ready again after a record");
                    ready = ready || answer != "数据未就绪";
                }
                ++counts.valueQueries;
                std::this_thread::yield();
            }
        };

        std::vector<std::thread> threads;
        threads.emplace_back(poller);
        threads.emplace_back(poller);
        threads.emplace_back(cacheLoader);
        threads.emplace_back(settings);
        threads.emplace_back(control);
        threads.emplace_back(values);
        for (std::thread& thread : threads) thread.join();
    }

    TempWorkDir dir;  // before the peer and the device: the working directory is set up first
    ModbusPeer peer;
    RecordingHost host;
    AlternatingValuesCabinet device;

    std::atomic<int> nextFill{0};
    std::mutex loadedMutex;
    std::set<std::uint16_t> loadedFills;
};

TEST_F(concurrency, host_threads_on_one_device_publish_only_whole_records) {
    Counts counts;
    std::vector<std::string> failures;
    int connectionsBefore[kPhases + 1] = {};
    {
        StdoutSilenced quiet;
        for (int phase = 0; phase < kPhases; ++phase) {
            connectionsBefore[phase] = peer.Connections();
            peer.SetRegisters(kFirstRegister,
                              std::vector<std::uint16_t>(kRegisterCount, kPeerPattern[phase]));
            RunPhase(counts, failures);
        }
        connectionsBefore[kPhases] = peer.Connections();
        // What the threads' last calls left waiting (at most the backlog).
        device.CompleteWaitingRecords();
    }
    EXPECT_TRUE(failures.empty()) << failures.size()
                                  << " failures, the first: " << failures.front();

    // Rounds that the peer served whole, by phase.
    std::map<int, int> requestsOn;
    for (const PeerRequest& request : peer.Requests()) ++requestsOn[request.connection];
    int failedRounds = 0;
    int wholeRounds[kPhases] = {};
    for (int phase = 0; phase < kPhases; ++phase) {
        for (int c = connectionsBefore[phase] + 1; c <= connectionsBefore[phase + 1]; ++c) {
            if (Faulty(c) && c <= kFaultyConnectionsUpTo) {
                ++failedRounds;
                EXPECT_EQ(requestsOn[c], FaultyRequest(c)) << "connection " << c;
            } else {
                EXPECT_EQ(requestsOn[c], static_cast<int>(kReadRequests.size()))
                    << "connection " << c;
                ++wholeRounds[phase];
            }
        }
    }

    // Completions never interleave: each publication is followed by the
    // checks and the batch of that completion and by its history record.
    // The settings do not change under a completion's checks: its alarm
    // reports all carry ids of one version of the signal file (or, in mode
    // 5, the threshold checks' signal names).
    const CompletionSequence sequence = SplitIntoCompletions(host.observer->Calls());
    ASSERT_EQ(sequence.broken, "");
    const std::vector<SeenCompletion>& completions = sequence.completions;
    std::map<char, int> completionsBySettings;
    for (const SeenCompletion& completion : completions) {
        if (completion.batchRules) {
            EXPECT_EQ(*completion.batchRules, completion.analogChecks)
                << "the batch carries the checks of its own completion only";
        }
        ASSERT_EQ(completion.stored, completion.publication.record)
            << "history differs from the publication";
        ASSERT_LE(completion.alarmIdVersions.size(), 1u)
            << "alarm ids of two signal files in one completion";
        if (!completion.alarmIdVersions.empty())
            ++completionsBySettings[*completion.alarmIdVersions.begin()];
    }

    // Every publication is all of one round or all of one cache load.
    int fromPeer[kPhases] = {};
    std::multiset<std::uint16_t> fillsPublished;
    for (std::size_t i = 0; i < completions.size(); ++i) {
        const SendSP& call = completions[i].publication;
        SCOPED_TRACE("publication " + std::to_string(i));
        ASSERT_EQ(call.dataId, static_cast<int>(kDataId));
        ASSERT_EQ(call.record.size(), kRecordSize);
        ASSERT_FALSE(call.final);
        ASSERT_EQ(vardex::LoadLE32(call.record.data() + vardex::kHeaderOffset), kDataId);
        const std::optional<std::uint16_t> value = UniformRegisters(call.record);
        ASSERT_TRUE(value) << "a record mixed from several sources";
        const std::uint16_t* phase =
            std::find(std::begin(kPeerPattern), std::end(kPeerPattern), *value);
        if (phase != std::end(kPeerPattern)) {
            ++fromPeer[phase - std::begin(kPeerPattern)];
        } else {
            ASSERT_TRUE(*value >= kCacheFillBase && *value < kCacheFillLimit)
                << "unknown register value " << *value;
            fillsPublished.insert(*value);
        }
    }
    for (int phase = 0; phase < kPhases; ++phase)
        EXPECT_EQ(fromPeer[phase], wholeRounds[phase])
            << "phase " << phase << ": one publication per whole round";
    EXPECT_EQ(fillsPublished, std::multiset<std::uint16_t>(loadedFills.begin(), loadedFills.end()))
        << "one publication per cache load";

    // Idle and consistent.
    EXPECT_TRUE(device.pollBusy_ == 0 || device.pollBusy_ == 320) << device.pollBusy_;
    EXPECT_EQ(device.controlState_, -1);
    EXPECT_TRUE(device.dataReady_);
    EXPECT_TRUE(device.ruleValues_.empty());

    int totalWhole = 0;
    for (const int n : wholeRounds) totalWhole += n;
    std::printf(
        "concurrency: %d polling calls, %d rounds (%d whole, %d failed at a request), %d cache "
        "loads "
        "(+%d refused for their length, %d while completions were behind), %d settings loads, %d "
        "control commands, %d value queries; %zu publications "
        "checked\n",
        counts.pollCalls.load(), totalWhole + failedRounds, totalWhole, failedRounds,
        counts.cacheLoads.load(), counts.refusedLoads.load(), counts.busyLoads.load(),
        counts.settingsLoads.load(), counts.controls.load(), counts.valueQueries.load(),
        completions.size());
    EXPECT_GT(totalWhole, 0);
    EXPECT_GT(failedRounds, 0);
    EXPECT_GT(counts.cacheLoads.load(), 0);
    EXPECT_GT(counts.settingsLoads.load(), 0);
    EXPECT_GT(completionsBySettings['A'], 0) << "no completion with the first signal file";
    EXPECT_GT(completionsBySettings['B'], 0) << "no completion with the second signal file";

    // And usable: a hold command holds polling off, 61 s later a round runs.
    // The last completion is made just now, whatever the pollers' clock
    // moves left behind. (Expectations stay outside the silenced blocks:
    // GoogleTest reports on standard output.)
    peer.ClearFaults();
    const std::vector<unsigned char> fresh = UniformRecord(kCacheFillBase, kDataId);
    int connectionsWhileHeld = 0;
    {
        StdoutSilenced quiet;
        ASSERT_EQ(device.LoadFromCache(fresh.data(), static_cast<int>(fresh.size())), 1);
    }
    host.observer->Clear();
    int returned = 0;
    ASSERT_EQ(device.DeviceIoControl(320, "{}", 2, nullptr, 0, returned), 0);
    {
        StdoutSilenced quiet;
        device.RefreshStatus();
        connectionsWhileHeld = peer.Connections();
        device.clock->Advance(61);
        device.RefreshStatus();
    }
    EXPECT_EQ(connectionsWhileHeld, connectionsBefore[kPhases])
        << "held off right after a completion";
    EXPECT_EQ(peer.Connections(), connectionsBefore[kPhases] + 1);
    const std::vector<SendSP> last = host.observer->CallsOf<SendSP>();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(UniformRegisters(last[0].record), kPeerPattern[kPhases - 1]);
    EXPECT_EQ(device.pollBusy_, 0);
}

}  // namespace
