// A host that calls back into the device by a plan the fuzz bytes make:
// every host service call takes the plan's next byte, which names a device
// entry (or none), its argument, and whether the service calls it on its
// own thread or on a second thread it waits for. Whatever the plan, every
// call must return (libFuzzer's timeout catches a deadlock), every record
// published must be whole and stored as published, completions must come
// one after another with the checks of one version of the settings, and
// the device must be usable afterwards.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <json/value.h>

#include "device/register_map.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/cabinet_samples.h"
#include "tests/support/completion_sequence.h"
#include "tests/support/device_probe.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"
#include "tools/peer/modbus_peer.h"

using namespace vardex::fuzz;
using vardex::testing::DeviceProbe;
using vardex::testing::HostCall;
using vardex::testing::RecordingHost;
using vardex::testing::UniformRecord;
using vardex::testing::UniformRegisters;

namespace {

constexpr std::uint16_t kPeerFill = 0x1357;
constexpr std::uint16_t kCacheFillBase = 0xC000;  // plus the plan's argument
constexpr int kMaxDepth = 4;  // calls back within calls back

// Serves whole rounds, one connection after another, for the whole run.
vardex::peer::ModbusPeer& Peer() {
    static vardex::peer::ModbusPeer peer;
    static const bool filled = [] {
        peer.SetRegisters(vardex::kFirstRegister,
                          std::vector<std::uint16_t>(vardex::kRegisterCount, kPeerFill));
        return true;
    }();
    static_cast<void>(filled);
    return peer;
}

// What the host does inside its services: each call takes the plan's next
// step, which calls a device entry (or none).
class Plan {
public:
    Plan(const std::uint8_t* steps, std::size_t size, DeviceProbe& device)
        : steps_(steps, steps + size), device_(device) {}

    // The plan's next step, called by the test itself to start.
    void Act() {
        std::uint8_t step = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= steps_.size() || depth_ >= kMaxDepth) return;
            step = steps_[next_++];
            ++depth_;
        }
        if ((step & 0x08) != 0) {
            std::thread other([this, step] { Call(step); });
            other.join();
        } else {
            Call(step);
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        --depth_;
    }

    // No further steps: the plan is over.
    void Finish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        next_ = steps_.size();
    }

    int Accepted() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }

    // Direct completions asked for; one is refused (with a line) while as
    // many records wait as may.
    int DirectCompletions() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return directCompletions_;
    }

private:
    // Low three bits: the entry; bit 3: another thread; high four bits: its
    // argument.
    void Call(std::uint8_t step) {
        const int argument = step >> 4;
        switch (step & 0x07) {
            case 0:
            case 1: break;
            case 2:
                try {
                    device_.Get_Value(0, "any");
                    Fail("Get_Value returned a value");
                } catch (const std::out_of_range&) {
                }
                break;
            case 3: {
                static const int codes[] = {310, 320, 7, 310};
                std::int32_t out = 0;
                int returned = 0;
                const int code = codes[argument % 4];
                const int result =
                    device_.DeviceIoControl(code, "{}", 2, &out, sizeof out, returned);
                Expect(result == 0,
                       "a control command accepted by the host returns the host's result");
                break;
            }
            case 4: {
                const std::vector<unsigned char> record =
                    UniformRecord(static_cast<std::uint16_t>(kCacheFillBase + argument));
                const int loaded =
                    device_.LoadFromCache(record.data(), static_cast<int>(record.size()));
                Expect(loaded == 0 || loaded == 1, "a cache load returns 1 or 0");
                if (loaded == 1) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    ++accepted_;
                }
                break;
            }
            case 5: {
                const char version = (argument & 1) != 0 ? 'B' : 'A';
                Json::Value config;
                if ((argument & 2) != 0) {
                    config = vardex::testing::VersionedThresholdSettings(version);
                } else {
                    {
                        const std::lock_guard<std::mutex> lock(mutex_);
                        vardex::testing::WriteVersionedSignalFile(version);
                    }
                    config["appSetting"]["b_mode"] = 1;
                }
                Expect(device_.InitSetting(config) == 1, "InitSetting returns the host's result");
                break;
            }
            case 6: Expect(device_.RefreshStatus() == 0, "RefreshStatus returns 0"); break;
            case 7:
                device_.RoundDone();
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    ++directCompletions_;
                }
                break;
        }
    }

    const std::vector<std::uint8_t> steps_;
    DeviceProbe& device_;
    mutable std::mutex mutex_;  // the plan's own; never held while calling the device
    std::size_t next_ = 0;
    int depth_ = 0;
    int accepted_ = 0;  // cache loads taken
    int directCompletions_ = 0;
};

// The register value of each record published, in order, once the host's
// calls show completions one after another, each stored as published and
// checked with one version of the settings.
std::vector<std::uint16_t> Fills(const RecordingHost& host) {
    const vardex::testing::CompletionSequence sequence =
        vardex::testing::SplitIntoCompletions(host.observer->Calls());
    if (!sequence.broken.empty()) Fail(sequence.broken);
    std::vector<std::uint16_t> fills;
    for (const vardex::testing::SeenCompletion& completion : sequence.completions) {
        Expect(completion.stored == completion.publication.record,
               "history differs from the publication");
        Expect(completion.alarmIdVersions.size() <= 1,
               "checks from two versions of the settings in one completion");
        const auto fill = UniformRegisters(completion.publication.record);
        Expect(fill.has_value(), "a record mixed from two sources");
        fills.push_back(*fill);
    }
    return fills;
}

// Rounds the peer served whole since the record was cleared.
int WholeRounds() {
    std::vector<int> requests;
    for (const vardex::peer::PeerRequest& request : Peer().Requests()) {
        if (request.connection >= static_cast<int>(requests.size()))
            requests.resize(static_cast<std::size_t>(request.connection) + 1, 0);
        ++requests[static_cast<std::size_t>(request.connection)];
    }
    int whole = 0;
    for (const int n : requests) whole += n == static_cast<int>(vardex::kRequestCount) ? 1 : 0;
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The signal file is searched relative to the working directory; it
    // goes at exit with everything in it.
    static const vardex::testing::TempWorkDir workDir;
    vardex::testing::WriteVersionedSignalFile('A');
    Peer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Peer().ClearRecord();
    const RecordingHost host;
    // The cabinet with an analog value, so that the checks of modes 1 and 5
    // call the host too.
    DeviceProbe device;
    device.nextValues["mainU1"] = 270.0;
    Plan plan(data + 1, size - 1, device);
    host.observer->onCall = [&plan](const HostCall& call) {
        if (!std::holds_alternative<vardex::testing::Init>(call)) plan.Act();
    };
    Json::Value config;
    config["peer"]["address"] = Peer().Address();
    config["peer"]["port"] = Peer().Port();
    device.Init(host.controller, 1, config);

    // The first byte picks what the test itself starts with.
    switch (data[0] % 4) {
        case 0: device.RefreshStatus(); break;
        case 1: {
            const std::vector<unsigned char> record = UniformRecord(kCacheFillBase);
            Expect(device.LoadFromCache(record.data(), static_cast<int>(record.size())) == 1,
                   "a cache load with no completion running is taken");
            break;
        }
        case 2: {
            Json::Value mode5 = vardex::testing::VersionedThresholdSettings('A');
            device.InitSetting((data[0] & 4) != 0 ? mode5 : Json::Value(Json::objectValue));
            break;
        }
        default: plan.Act(); break;
    }

    plan.Finish();
    host.observer->onCall = nullptr;
    // A call completes a bounded number of records for others; what is
    // left waits for the next call.
    device.CompleteWaitingRecords();
    const std::vector<std::uint16_t> fills = Fills(host);
    const int startedWithLoad = data[0] % 4 == 1 ? 1 : 0;
    const int brought = WholeRounds() + plan.Accepted() + startedWithLoad;
    Expect(static_cast<int>(fills.size()) >= brought &&
               static_cast<int>(fills.size()) <= brought + plan.DirectCompletions(),
           "one publication for every record brought");
    Expect(device.pollBusy_ == 0 || device.pollBusy_ == 320,
           "polling idle or held by a command afterwards");
    Expect(device.ruleValues_.empty(), "the rule queue is empty afterwards");

    // Usable: the next record completes at once, on this thread.
    const std::vector<unsigned char> last = UniformRecord(0x4242);
    Expect(device.LoadFromCache(last.data(), static_cast<int>(last.size())) == 1,
           "the device takes a record afterwards");
    const std::vector<std::uint16_t> after = Fills(host);
    Expect(after.size() == fills.size() + 1 && after.back() == 0x4242, "and completes it at once");
    return 0;
}
