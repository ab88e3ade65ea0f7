// Every line a device writes starts with a prefix naming the device by
// what the host handed it at Init: the device number and the peer of its
// configuration. Each device keeps its own: devices of one process, also
// two sharing a peer, are told apart, and a new Init names the device anew
// while other threads write its lines.
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "record_device/device_log.h"
#include "tests/support/cabinet_samples.h"
#include "tests/support/cout_capture.h"
#include "tests/support/device_probe.h"
#include "tests/support/json_text.h"
#include "tests/support/recording_host.h"

namespace {

using vardex::testing::CoutCapture;
using vardex::testing::DeviceProbe;
using vardex::testing::ParseJson;
using vardex::testing::RecordingHost;

// A device that shows its log, for naming it without an Init.
class LogProbe : public DeviceProbe {
public:
    using DeviceProbe::Log;
};

TEST(device_log, every_line_names_the_device_by_the_number_and_peer_init_handed_it) {
    const struct {
        const char* what;
        bool init;
        unsigned number;
        const char* config;
        std::string prefix;
    } cases[] = {
        {"before Init", false, 0, "{}", "device (before Init): "},
        {"a peer", true, 3, R"({"peer": {"address": "192.0.2.10", "port": 1502}})",
         "device 3 (192.0.2.10:1502): "},
        {"the same peer, another number", true, 4,
         R"({"peer": {"address": "192.0.2.10", "port": 1502}})", "device 4 (192.0.2.10:1502): "},
        {"the port left out", true, 5, R"({"peer": {"address": "192.0.2.11"}})",
         "device 5 (192.0.2.11:502): "},
        {"no peer", true, 0, "{}", "device 0 (no peer): "},
        {"the longest there can be", true, 4294967295u,
         R"({"peer": {"address": "255.255.255.255", "port": 65535}})",
         "device 4294967295 (255.255.255.255:65535): "},
        {"a peer the host base refuses", true, 6, R"({"peer": {"address": "cabinet-6"}})",
         "device 6 (no peer): "},
    };
    // All the devices live at once, in one process: each line of the one
    // standard output carries its own device's prefix.
    RecordingHost host;
    std::vector<std::unique_ptr<DeviceProbe>> devices;
    for (const auto& c : cases) {
        devices.push_back(std::make_unique<DeviceProbe>());
        if (!c.init) continue;
        try {
            devices.back()->Init(host.controller, c.number, ParseJson(c.config));
        } catch (const std::invalid_argument&) {
            EXPECT_EQ(std::string(c.what), "a peer the host base refuses");
        }
    }
    const std::vector<unsigned char> record = vardex::testing::UniformRecord(7);
    CoutCapture out;
    for (const auto& device : devices) {
        device->InitSetting(ParseJson(R"({"appSetting": {"b_mode": 2}})"));
        EXPECT_EQ(device->LoadFromCache(record.data(), static_cast<int>(record.size())), 1);
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(c.prefix + "InitSetting 5156 b_mode_:2");
        expected.push_back(c.prefix + "rvSize is 0");
    }
    EXPECT_EQ(out.Lines(), expected);
    EXPECT_EQ(vardex::DeviceLogPrefix(3, "192.0.2.10", 1502), "device 3 (192.0.2.10:1502): ");
    EXPECT_EQ(vardex::DeviceLogPrefix(9, "", 0), "device 9 (no peer): ");
}

TEST(device_log, a_new_init_names_the_device_anew) {
    RecordingHost host;
    DeviceProbe device;
    device.Init(host.controller, 1, ParseJson(R"({"peer": {"address": "192.0.2.10"}})"));
    device.Init(host.controller, 2, ParseJson(R"({"peer": {"address": "192.0.2.12"}})"));
    CoutCapture out;
    device.InitSetting(ParseJson(R"({"appSetting": {"b_mode": 4}})"));
    EXPECT_EQ(out.Text(), "device 2 (192.0.2.12:502): InitSetting 5156 b_mode_:4\n");
}

// Lines written while another thread names the device anew: each whole,
// each under one of the names, the new one once it is given.
TEST(device_log, lines_written_while_the_device_is_named_anew_are_whole) {
    LogProbe device;
    const std::vector<unsigned char> record = vardex::testing::UniformRecord(3);
    constexpr std::size_t kLines = 400;
    std::vector<std::string> lines;
    {
        CoutCapture out;
        std::atomic<bool> writing{true};
        std::thread naming([&] {
            for (unsigned n = 1; writing; n = n % 2 + 1)
                device.Log().Identify(n, "127.0.0.1", 1502);
        });
        for (std::size_t i = 0; i < kLines; ++i) device.LoadFromCache(record.data(), 3601);
        writing = false;
        naming.join();
        device.Log().Identify(3, "127.0.0.1", 1502);
        device.LoadFromCache(record.data(), 3601);
        lines = out.Lines();
    }
    ASSERT_EQ(lines.size(), kLines + 1);
    for (std::size_t i = 0; i < kLines; ++i)
        if (lines[i] != "device 1 (127.0.0.1:1502): rvSize is 0" &&
            lines[i] != "device 2 (127.0.0.1:1502): rvSize is 0" &&
            lines[i] != "device (before Init): rvSize is 0")
            ADD_FAILURE() << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines.back(), "device 3 (127.0.0.1:1502): rvSize is 0");
}

}  // namespace
