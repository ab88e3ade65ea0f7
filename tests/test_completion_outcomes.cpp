// Whose is a record's outcome: a failure of a record handed over to another
// call's completion never comes out of that call, and changes the device as
// if its own caller had completed it; a call does bounded work for others;
// a refused load says why; every line of every thread and device is whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "device/register_map.h"
#include "tests/support/cabinet_samples.h"
#include "tests/support/device_lines.h"
#include "tests/support/device_probe.h"
#include "tests/support/device_rig.h"
#include "tests/support/manual_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/stdout_silenced.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"
#include "tests/support/whole_file.h"
#include "tools/peer/modbus_peer.h"

namespace {

using vardex::kFirstRegister;
using vardex::kRegisterCount;
using vardex::peer::ModbusPeer;
using vardex::testing::DeviceProbe;
using vardex::testing::HostCall;
using vardex::testing::Keeping;
using vardex::testing::SaveDeviceHistory;
using vardex::testing::SendSP;
using vardex::testing::SplitLines;
using vardex::testing::StdoutRedirected;
using vardex::testing::StdoutSilenced;
using vardex::testing::TempDir;
using vardex::testing::UniformRecord;
using vardex::testing::UniformRegisters;
using vardex::testing::WithoutPrefix;

constexpr std::uint16_t kPeerFill = 0x1357;
constexpr std::uint16_t kCacheFill = 0xC0C0;
constexpr std::size_t kBacklog = DeviceProbe::kMaxWaitingRecords;

// Standard output of every thread, collected in a file on the descriptor.
class CollectedOutput {
public:
    std::vector<std::string> Lines() {
        redirected_.reset();
        return SplitLines(vardex::testing::ReadWholeFile(file_));
    }

private:
    TempDir dir_;
    const std::string file_ = dir_.File("stdout");
    std::optional<StdoutRedirected> redirected_{std::in_place, file_};
};

// A peer whose registers all hold kPeerFill.
struct FilledPeer {
    FilledPeer() {
        peer.SetRegisters(kFirstRegister, std::vector<std::uint16_t>(kRegisterCount, kPeerFill));
    }
    Json::Value Config() const {
        Json::Value config;
        config["peer"]["address"] = peer.Address();
        config["peer"]["port"] = peer.Port();
        return config;
    }
    ModbusPeer peer;
};

// A cabinet polling that peer, on a clock the test moves.
class Cabinet : public FilledPeer, public vardex::testing::DeviceRig<DeviceProbe> {
public:
    explicit Cabinet(Keeping keeping = Keeping::EveryCall) : DeviceRig(Config(), keeping) {}

    // How its lines start: the rig's Init gave it number 1 and the peer.
    std::string Prefix() const {
        return "device 1 (" + peer.Address() + ":" + std::to_string(peer.Port()) + "): ";
    }

    int Load(std::uint16_t fill) {
        const std::vector<unsigned char> record = UniformRecord(fill);
        return device.LoadFromCache(record.data(), static_cast<int>(record.size()));
    }

    // Whether a call threw, and what.
    static std::string Threw(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
};

template <typename Call>
std::optional<std::uint16_t> FillOf(const HostCall& call) {
    const auto* typed = std::get_if<Call>(&call);
    if (typed == nullptr) return std::nullopt;
    return UniformRegisters(typed->record);
}

TEST(completion_outcomes, a_failed_cache_record_handed_to_a_polling_call_stays_out_of_it) {
    Cabinet cabinet;
    std::optional<int> loaded;
    std::string loadThrew = "not called";
    cabinet.host.observer->onCall = [&](const HostCall& call) {
        // While the round's record is published, another thread loads a
        // record and returns; the host then refuses to store that one.
        if (FillOf<SendSP>(call) == kPeerFill && !loaded) {
            std::thread other(
                [&] { loadThrew = Cabinet::Threw([&] { loaded = cabinet.Load(kCacheFill); }); });
            other.join();
        }
        if (FillOf<SaveDeviceHistory>(call) == kCacheFill)
            throw std::runtime_error("history store refused the cache record");
    };
    CollectedOutput output;
    const std::string pollThrew = Cabinet::Threw([&] { cabinet.device.RefreshStatus(); });
    const std::vector<std::string> lines = WithoutPrefix(output.Lines(), cabinet.Prefix());

    EXPECT_EQ(pollThrew, "") << "the round's own completion succeeded";
    EXPECT_EQ(loadThrew, "");
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(cabinet.device.pollBusy_, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "rvSize is 0", "rvSize is 0",
                         "completion of a cache load record failed in SaveDeviceHistory: "
                         "history store refused the cache record"}));
    const auto published = cabinet.host.observer->CallsOf<SendSP>();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(UniformRegisters(published[0].record), kPeerFill);
    EXPECT_EQ(UniformRegisters(published[1].record), kCacheFill);

    // Nothing holds polling off: the next call a second later polls.
    cabinet.host.observer->onCall = nullptr;
    cabinet.clock->Advance(1);
    StdoutSilenced quiet;
    cabinet.device.RefreshStatus();
    EXPECT_EQ(cabinet.peer.Connections(), 2);
}

TEST(completion_outcomes, a_failed_round_handed_to_a_cache_load_leaves_polling_busy) {
    Cabinet cabinet;
    std::optional<int> polled;
    std::string pollThrew = "not called";
    cabinet.host.observer->onCall = [&](const HostCall& call) {
        if (FillOf<SendSP>(call) == kCacheFill && !polled) {
            std::thread other([&] {
                pollThrew = Cabinet::Threw([&] { polled = cabinet.device.RefreshStatus(); });
            });
            other.join();
        }
        if (FillOf<SaveDeviceHistory>(call) == kPeerFill)
            throw std::runtime_error("history store refused the round");
    };
    CollectedOutput output;
    int loaded = -1;
    const std::string loadThrew = Cabinet::Threw([&] { loaded = cabinet.Load(kCacheFill); });
    const std::vector<std::string> lines = WithoutPrefix(output.Lines(), cabinet.Prefix());

    EXPECT_EQ(loadThrew, "") << "the cache load's own completion succeeded";
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(pollThrew, "");
    EXPECT_EQ(polled, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "rvSize is 0", "rvSize is 0",
                         "completion of a polling round record failed in SaveDeviceHistory: "
                         "history store refused the round"}));
    // As if the round's own call had completed it: busy, and held off until
    // its completion is 61 s old.
    EXPECT_EQ(cabinet.device.pollBusy_, 1);
    cabinet.host.observer->onCall = nullptr;
    StdoutSilenced quiet;
    cabinet.clock->Advance(60);
    cabinet.device.RefreshStatus();
    EXPECT_EQ(cabinet.peer.Connections(), 1);
    cabinet.clock->Advance(1);
    cabinet.device.RefreshStatus();
    EXPECT_EQ(cabinet.peer.Connections(), 2);
    EXPECT_EQ(cabinet.device.pollBusy_, 0);
}

// One thread replays 200 cached records while another's round completes
// slowly (each publication takes 2 ms): the round's call completes its own
// record and a bounded number of others; every record accepted is
// published once, in the order accepted, by the next RefreshStatus at the
// latest; every one refused says so.
TEST(completion_outcomes, a_replay_during_a_round_is_bounded_ordered_and_said_when_refused) {
    constexpr int kReplayed = 200;
    Cabinet cabinet;
    std::mutex mutex;
    std::vector<std::pair<std::thread::id, std::uint16_t>> publications;
    std::promise<void> roundPublishing;
    std::atomic<bool> firstRound{true};
    std::atomic<int> replayed{0};
    cabinet.host.observer->onCall = [&](const HostCall& call) {
        const std::optional<std::uint16_t> fill = FillOf<SendSP>(call);
        if (!fill) return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            publications.emplace_back(std::this_thread::get_id(), *fill);
        }
        if (*fill == kPeerFill && firstRound.exchange(false)) {
            roundPublishing.set_value();
            // Enough loads meet this completion running to fill the backlog.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (replayed < 20 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };

    std::vector<int> results(kReplayed, -1);
    std::thread::id pollingThread;
    {
        CollectedOutput output;
        std::thread replay([&] {
            roundPublishing.get_future().wait();
            for (int i = 0; i < kReplayed; ++i) {
                results[static_cast<std::size_t>(i)] =
                    cabinet.Load(static_cast<std::uint16_t>(kCacheFill + i));
                ++replayed;
            }
        });
        std::thread polling([&] { cabinet.device.RefreshStatus(); });
        pollingThread = polling.get_id();
        polling.join();
        replay.join();
        cabinet.clock->Advance(61);
        cabinet.device.RefreshStatus();  // completes whatever still waits, then polls

        const std::vector<std::string> lines = output.Lines();
        const auto refused =
            static_cast<std::size_t>(std::count(results.begin(), results.end(), 0));
        EXPECT_GE(refused, 20u - kBacklog) << "the backlog filled while the round completed";
        EXPECT_EQ(static_cast<std::size_t>(std::count(
                      lines.begin(), lines.end(),
                      cabinet.Prefix() + "cache record refused: " + std::to_string(kBacklog) +
                          " records wait for completion")),
                  refused);
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), -1), 0);

    std::vector<std::uint16_t> accepted;
    for (int i = 0; i < kReplayed; ++i)
        if (results[static_cast<std::size_t>(i)] == 1)
            accepted.push_back(static_cast<std::uint16_t>(kCacheFill + i));
    std::vector<std::uint16_t> cachePublished;
    std::size_t byPollingCall = 0;
    for (const auto& [thread, fill] : publications) {
        if (thread == pollingThread) ++byPollingCall;
        if (fill != kPeerFill) cachePublished.push_back(fill);
    }
    ASSERT_FALSE(publications.empty());
    EXPECT_EQ(publications.front().second, kPeerFill);
    EXPECT_EQ(cachePublished, accepted) << "each accepted record once, in the order accepted";
    EXPECT_GE(byPollingCall, 1u + kBacklog);
    EXPECT_LE(byPollingCall, 1u + DeviceProbe::kMaxOtherCompletions) << "bounded work";
    EXPECT_EQ(cabinet.peer.Connections(), 2);
}

// Two devices polled and loaded by host threads each, the everyday shape of
// a site host, together with settings loads that write several lines each:
// every line on standard output is one of the device's lines, whole, and
// names the device that wrote it.
TEST(completion_outcomes, lines_of_many_threads_and_devices_never_run_together) {
    constexpr int kDevices = 4;
    constexpr int kCalls = 100;
    std::vector<std::unique_ptr<Cabinet>> cabinets;
    for (int i = 0; i < kDevices; ++i)
        cabinets.push_back(std::make_unique<Cabinet>(Keeping::LastCalls));
    Json::Value mode3;
    mode3["appSetting"]["b_mode"] = 3;
    mode3["thresholdSetting"]["S1"]["NMAlarmID"] = "N";
    mode3["thresholdSetting"]["S1"]["ID"] = "I";
    mode3["thresholdSetting"]["S1"]["SignalNumber"] = 7;
    const std::set<std::string> deviceLines = {
        "rvSize is 0",
        "InitSetting 5156 b_mode_:3",
        "here 1",
        "here 2",
        "here S1",
        "corvane:S1:N;I;7; level:0 value:0",
        "cache record refused: " + std::to_string(kBacklog) + " records wait for completion"};

    std::atomic<int> loads{0};
    CollectedOutput output;
    std::vector<std::thread> threads;
    for (const auto& cabinet : cabinets) {
        Cabinet* const c = cabinet.get();
        threads.emplace_back([c, &loads] {
            for (int i = 0; i < kCalls; ++i) loads += c->Load(kCacheFill);
        });
        threads.emplace_back([c] {
            for (int i = 0; i < kCalls; ++i) c->device.RefreshStatus();
        });
        threads.emplace_back([c, &mode3] {
            for (int i = 0; i < kCalls / 10; ++i) c->device.InitSetting(mode3);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& cabinet : cabinets) cabinet->device.CompleteWaitingRecords();
    const std::vector<std::string> lines = output.Lines();

    std::vector<std::uint64_t> completions(cabinets.size(), 0);
    for (const std::string& line : lines) {
        std::size_t writer = 0;
        while (writer < cabinets.size() && line.rfind(cabinets[writer]->Prefix(), 0) != 0) ++writer;
        ASSERT_LT(writer, cabinets.size()) << "a line that names no device: " << line;
        const std::string rest = line.substr(cabinets[writer]->Prefix().size());
        ASSERT_EQ(deviceLines.count(rest), 1u) << "a line run together: " << line;
        if (rest == "rvSize is 0") ++completions[writer];
    }
    std::uint64_t published = 0;
    for (std::size_t i = 0; i < cabinets.size(); ++i) {
        const std::uint64_t own = cabinets[i]->host.observer->Count<SendSP>();
        EXPECT_EQ(completions[i], own) << "one line per completion, under its device's name";
        published += own;
    }
    EXPECT_GE(published, static_cast<std::uint64_t>(loads.load()));
}

}  // namespace
