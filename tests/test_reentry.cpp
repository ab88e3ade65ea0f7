// A host that calls back into the device from inside its own services:
// every host service the device calls, and every device entry called from
// inside it, once on the service's own thread and once on a second thread
// that the service waits for. Each case must finish (a watchdog ends the
// program otherwise) and leave the device's guarantees intact: whole
// records, each stored as published, completions one after another in the
// order their records arrived, a completion's checks from one version of
// the settings, and the device idle and usable afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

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

using vardex::kFirstRegister;
using vardex::kReadRequests;
using vardex::kRegisterCount;
using vardex::peer::ModbusPeer;
using vardex::peer::PeerRequest;
using vardex::testing::CompletionSequence;
using vardex::testing::DeviceProbe;
using vardex::testing::HostCall;
using vardex::testing::ManualClock;
using vardex::testing::RecordingHost;
using vardex::testing::SeenCompletion;
using vardex::testing::SendSP;
using vardex::testing::ServiceName;
using vardex::testing::SplitIntoCompletions;
using vardex::testing::StdoutSilenced;
using vardex::testing::TempWorkDir;
using vardex::testing::UniformRecord;
using vardex::testing::UniformRegisters;
using vardex::testing::VersionedThresholdSettings;
using vardex::testing::WriteVersionedSignalFile;

constexpr std::uint16_t kPeerFill = 0x1357;  // what the peer's registers hold
constexpr std::uint16_t kTriggerFill = 0xA0A0;  // the cache load that starts a case
constexpr std::uint16_t kEntryFill = 0xC0C0;  // the cache load made from inside the host

// The host service whose call brings the device back in, and the mode the
// device runs in so that the service is called.
struct Service {
    const char* name;
    const char* op;  // the service, as ServiceName gives it
    int mode;
};

const Service kServices[] = {
    {"publication", "SendSP", 1},
    {"reset", "Reset", 1},
    {"digital alarm check", "CheckThresholdBool", 1},
    {"analog threshold check", "CheckThresholdBool", 5},
    {"analog check", "CheckThreshold", 1},
    {"change report", "AOReport", 1},
    {"batch", "BatchCheckThreshold", 1},
    {"history", "SaveDeviceHistory", 1},
    {"settings", "InitSetting", 1},
    {"settings, mode 5", "InitSetting", 5},
    {"control", "DeviceIoControl", 1},
};

enum class Entry {
    GetValue,
    DeviceIoControl,
    LoadFromCache,
    InitSetting,
    RefreshStatus,
    RoundDone
};
const Entry kEntries[] = {Entry::GetValue,    Entry::DeviceIoControl, Entry::LoadFromCache,
                          Entry::InitSetting, Entry::RefreshStatus,   Entry::RoundDone};

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::GetValue: return "Get_Value";
        case Entry::DeviceIoControl: return "DeviceIoControl";
        case Entry::LoadFromCache: return "LoadFromCache";
        case Entry::InitSetting: return "InitSetting";
        case Entry::RefreshStatus: return "RefreshStatus";
        case Entry::RoundDone: return "RoundDone";
    }
    return "?";
}

// How a completion service's call is brought about: by a polling round or
// by a cache load.
enum class Trigger { Round, CacheLoad, SettingsLoad, Control };

std::vector<Trigger> TriggersOf(const Service& service) {
    const std::string op = service.op;
    if (op == "InitSetting") return {Trigger::SettingsLoad};
    if (op == "DeviceIoControl") return {Trigger::Control};
    return {Trigger::Round, Trigger::CacheLoad};
}

const char* TriggerName(Trigger trigger) {
    switch (trigger) {
        case Trigger::Round: return "round";
        case Trigger::CacheLoad: return "cache load";
        case Trigger::SettingsLoad: return "settings load";
        case Trigger::Control: return "control command";
    }
    return "?";
}

// The cabinet with an analog value, so that the checks of modes 1 and 5
// call the host too.
class CabinetWithAnalogValue : public DeviceProbe {
public:
    CabinetWithAnalogValue() {
        SetClock(clock);
        nextValues["mainU1"] = 270.0;
    }

    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

Json::Value ModeOne() {
    Json::Value config;
    config["appSetting"]["b_mode"] = 1;
    return config;
}

// The settings of a mode in one version: mode 1 reads the signal file,
// which is written first.
Json::Value LoadableSettings(int mode, char version) {
    if (mode == 5) return VersionedThresholdSettings(version);
    WriteVersionedSignalFile(version);
    return ModeOne();
}

struct Outcome {
    bool serviceCalled = false;
    std::optional<int> triggerResult;
    std::optional<int> entryResult;
    std::string valueAnswer;
};

class Reentry {
public:
    Reentry(const Service& service, Entry entry, Trigger trigger, bool joinedThread)
        : service_(service), entry_(entry), trigger_(trigger), joinedThread_(joinedThread) {
        StdoutSilenced quiet;
        peer_.SetRegisters(kFirstRegister, std::vector<std::uint16_t>(kRegisterCount, kPeerFill));
        Json::Value config;
        config["peer"]["address"] = peer_.Address();
        config["peer"]["port"] = peer_.Port();
        device_.Init(host_.controller, 1, config);
        device_.InitSetting(LoadableSettings(service.mode, 'A'));
        HMQVDevice::BAOSetting& report = device_.aoSettings_["A156010010001"];
        report.absEnabled = true;
        host_.observer->Clear();
    }

    // Runs the case: the trigger, and from inside the service the entry.
    Outcome Run() {
        std::atomic<bool> armed{true};
        host_.observer->onCall = [&](const HostCall& call) {
            if (ServiceName(call) != service_.op || !armed.exchange(false)) return;
            if (joinedThread_) {
                std::thread other([&] { CallEntry(); });
                other.join();
            } else {
                CallEntry();
            }
        };
        switch (trigger_) {
            case Trigger::Round: outcome_.triggerResult = device_.RefreshStatus(); break;
            case Trigger::CacheLoad: {
                const std::vector<unsigned char> record = UniformRecord(kTriggerFill);
                outcome_.triggerResult =
                    device_.LoadFromCache(record.data(), static_cast<int>(record.size()));
                break;
            }
            case Trigger::SettingsLoad:
                outcome_.triggerResult = device_.InitSetting(LoadableSettings(service_.mode, 'A'));
                break;
            case Trigger::Control: {
                int returned = 0;
                outcome_.triggerResult =
                    device_.DeviceIoControl(310, "{}", 2, nullptr, 0, returned);
                break;
            }
        }
        host_.observer->onCall = nullptr;
        outcome_.serviceCalled = !armed;
        return outcome_;
    }

    void CheckGuarantees(const Outcome& outcome) {
        EXPECT_TRUE(outcome.serviceCalled) << "the service was never called";
        // What the calls returned.
        EXPECT_EQ(outcome.triggerResult, std::optional<int>(trigger_ == Trigger::SettingsLoad ? 1
                                                            : trigger_ == Trigger::CacheLoad  ? 1
                                                                                              : 0));
        ASSERT_TRUE(outcome.entryResult.has_value() || entry_ == Entry::GetValue ||
                    entry_ == Entry::RoundDone);
        switch (entry_) {
            case Entry::GetValue:
                EXPECT_TRUE(outcome.valueAnswer == "数据未就绪" ||
                            outcome.valueAnswer == "数据已超时" ||
                            outcome.valueAnswer == "不支持变量")
                    << outcome.valueAnswer;
                break;
            case Entry::DeviceIoControl:
            case Entry::RefreshStatus: EXPECT_EQ(outcome.entryResult, 0); break;
            case Entry::LoadFromCache:
                EXPECT_TRUE(outcome.entryResult == 1 || outcome.entryResult == 0);
                break;
            case Entry::InitSetting: EXPECT_EQ(outcome.entryResult, 1); break;
            case Entry::RoundDone: break;
        }

        // Completions one after another, each stored as published, each
        // with the checks of one version of the settings.
        const CompletionSequence sequence = SplitIntoCompletions(host_.observer->Calls());
        ASSERT_EQ(sequence.broken, "");
        std::vector<std::vector<unsigned char>> published;
        for (const SeenCompletion& completion : sequence.completions) {
            EXPECT_EQ(completion.stored, completion.publication.record)
                << "history differs from the publication";
            EXPECT_LE(completion.alarmIdVersions.size(), 1u)
                << "checks from two versions of the settings in one completion";
            published.push_back(completion.publication.record);
        }

        // Whole records, one publication per record brought, the trigger's
        // first: it replaced the record before anything the host did.
        std::vector<std::uint16_t> fills;
        for (const auto& record : published) {
            const std::optional<std::uint16_t> fill = UniformRegisters(record);
            ASSERT_TRUE(fill) << "a record mixed from two sources";
            fills.push_back(*fill);
        }
        std::size_t expected = WholeRounds();
        if (trigger_ == Trigger::CacheLoad) ++expected;
        if (entry_ == Entry::LoadFromCache && outcome.entryResult == 1) ++expected;
        if (entry_ == Entry::RoundDone) ++expected;
        EXPECT_EQ(fills.size(), expected);
        if (trigger_ == Trigger::Round) {
            ASSERT_FALSE(fills.empty());
            EXPECT_EQ(fills.front(), kPeerFill);
        }
        if (trigger_ == Trigger::CacheLoad) {
            ASSERT_FALSE(fills.empty());
            EXPECT_EQ(fills.front(), kTriggerFill);
        }
        if (entry_ == Entry::LoadFromCache && outcome.entryResult == 0) {
            EXPECT_EQ(std::count(fills.begin(), fills.end(), kEntryFill), 0)
                << "a refused load changed something";
        }

        // Idle, and usable: the next record completes at once, on this thread.
        EXPECT_EQ(device_.pollBusy_, 0);
        EXPECT_TRUE(device_.ruleValues_.empty());
        host_.observer->Clear();
        const std::vector<unsigned char> next = UniformRecord(0x4242);
        int loaded = 0;
        {
            StdoutSilenced quiet;
            loaded = device_.LoadFromCache(next.data(), static_cast<int>(next.size()));
        }
        EXPECT_EQ(loaded, 1);
        const std::vector<SendSP> after = host_.observer->CallsOf<SendSP>();
        ASSERT_EQ(after.size(), 1u) << "the completion loop is still taken";
        EXPECT_EQ(UniformRegisters(after[0].record), 0x4242);
    }

private:
    void CallEntry() {
        switch (entry_) {
            case Entry::GetValue:
                try {
                    device_.Get_Value(0, "any");
                    outcome_.valueAnswer = "returned a value";
                } catch (const std::out_of_range& e) {
                    outcome_.valueAnswer = e.what();
                }
                break;
            case Entry::DeviceIoControl: {
                int returned = 0;
                outcome_.entryResult = device_.DeviceIoControl(310, "{}", 2, nullptr, 0, returned);
                break;
            }
            case Entry::LoadFromCache: {
                const std::vector<unsigned char> record = UniformRecord(kEntryFill);
                outcome_.entryResult =
                    device_.LoadFromCache(record.data(), static_cast<int>(record.size()));
                break;
            }
            case Entry::InitSetting:
                // The other version: a completion running now must not see it.
                outcome_.entryResult = device_.InitSetting(LoadableSettings(service_.mode, 'B'));
                break;
            case Entry::RefreshStatus: outcome_.entryResult = device_.RefreshStatus(); break;
            case Entry::RoundDone: device_.RoundDone(); break;
        }
    }

    // Rounds the peer served whole.
    std::size_t WholeRounds() const {
        std::vector<int> requests(static_cast<std::size_t>(peer_.Connections()) + 1, 0);
        for (const PeerRequest& request : peer_.Requests())
            ++requests.at(static_cast<std::size_t>(request.connection));
        return static_cast<std::size_t>(
            std::count(requests.begin(), requests.end(), static_cast<int>(kReadRequests.size())));
    }

    const Service& service_;
    const Entry entry_;
    const Trigger trigger_;
    const bool joinedThread_;
    ModbusPeer peer_;
    RecordingHost host_;
    CabinetWithAnalogValue device_;
    Outcome outcome_;
};

// A case that does not finish within this time is taken for a deadlock:
// the program ends, naming it, instead of hanging the suite.
constexpr std::chrono::seconds kWatchdog{60};

TEST(reentry, every_device_entry_from_inside_every_host_service) {
    TempWorkDir dir;
    for (const Service& service : kServices) {
        for (const Trigger trigger : TriggersOf(service)) {
            for (const Entry entry : kEntries) {
                for (const bool joinedThread : {false, true}) {
                    const std::string name =
                        std::string(EntryName(entry)) + " from inside " + service.name + " (mode " +
                        std::to_string(service.mode) + ", " + TriggerName(trigger) + ", " +
                        (joinedThread ? "a thread the service joins" : "the same thread") + ")";
                    SCOPED_TRACE(name);
                    Reentry reentry(service, entry, trigger, joinedThread);
                    std::packaged_task<Outcome()> task([&reentry] { return reentry.Run(); });
                    std::future<Outcome> finished = task.get_future();
                    {
                        // The device's lines go nowhere; GoogleTest reports on
                        // standard output too, so nothing is checked in here.
                        StdoutSilenced quiet;
                        std::thread runner(std::move(task));
                        if (finished.wait_for(kWatchdog) != std::future_status::ready) {
                            std::fprintf(stderr,
                                         "reentry: %s did not finish within %lld s: deadlock\n",
                                         name.c_str(), static_cast<long long>(kWatchdog.count()));
                            std::_Exit(1);
                        }
                        runner.join();
                    }
                    reentry.CheckGuarantees(finished.get());
                }
            }
        }
    }
}

}  // namespace
