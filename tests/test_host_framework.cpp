// Our stand-in host: the stamp layout, the configuration it reads itself, and
// services reaching the observer.
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "host/device_setting.h"
#include "host/ttime.h"
#include "tests/support/device_probe.h"
#include "tests/support/json_text.h"
#include "tests/support/recording_host.h"
#include "tests/support/throws_with_text.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using vardex::testing::DeviceProbe;
using vardex::testing::ParseJson;
using vardex::testing::RecordingHost;
using vardex::testing::ThrowsMentioning;

// The year goes low byte first, so 0x07EA gives 0xEA then 0x07; month through second follow at one
// byte each.
TEST(host_ttime, stamp_is_year_le_then_month_day_hour_minute_second) {
    const ttime stamp = get_ttime(time_from_string("2026-12-12 21:53:07"));
    EXPECT_EQ(stamp, (ttime{0xEA, 0x07, 12, 12, 21, 53, 7}));
    // A default-constructed ptime, which is not a date, gives a value-initialized stamp.
    EXPECT_EQ(get_ttime(ptime()), ttime{});
}

// The target's time_t is 32 bits and ends at 2038-01-19 03:14:07; the stamp
// comes from the 64-bit ptime and must not go through time_t.
TEST(host_ttime, stamp_holds_times_past_the_32_bit_time_t_range) {
    // Both the first second past the 32-bit range and a much later time encode correctly, with
    // years 0x07F6 and 0x083A.
    EXPECT_EQ(get_ttime(time_from_string("2038-01-19 03:14:08")),
              (ttime{0xF6, 0x07, 1, 19, 3, 14, 8}));
    EXPECT_EQ(get_ttime(time_from_string("2106-02-07 06:28:16")),
              (ttime{0x3A, 0x08, 2, 7, 6, 28, 16}));
}

TEST(host_device_setting, accepts_dotted_ipv4_peers) {
    const struct {
        const char* config;
        const char* address;
        unsigned port;
        unsigned dataId;
    } cases[] = {
        {R"({})", "", 0, 5156},
        {R"(null)", "", 0, 5156},
        {R"({"peer": {"address": "127.0.0.1", "port": 1502}})", "127.0.0.1", 1502, 5156},
        {R"({"peer": {"address": "10.1.2.3"}, "dataId": 7})", "10.1.2.3", 502, 7},
        {R"({"peer": {"address": "192.0.2.1", "port": 65535}, "dataId": 4294967295})", "192.0.2.1",
         65535, 4294967295u},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the config text to any failure message from this pass of the loop.
        SCOPED_TRACE(c.config);
        const HostDeviceSetting setting = ReadHostDeviceSetting(ParseJson(c.config));
        EXPECT_EQ(setting.peerAddress, c.address);
        EXPECT_EQ(setting.peerPort, c.port);
        EXPECT_EQ(setting.dataId, c.dataId);
    }
}

TEST(host_device_setting, rejects_what_the_modbus_client_cannot_use) {
    const struct {
        const char* config;
        const char* mentions;
    } cases[] = {
        {R"({"peer": "127.0.0.1"})",
         "\"peer\" must be an object with \"address\" and \"port\", got the string \"127.0.0.1\""},
        {R"({"peer": {"port": 502}})", "got nothing"},
        {R"({"peer": {"address": "localhost"}})", "got the string \"localhost\""},
        {R"({"peer": {"address": "1.2.3"}})", "dotted IPv4"},
        {R"({"peer": {"address": "::1"}})", "dotted IPv4"},
        {R"({"peer": {"address": 127}})", "got the number 127"},
        {R"({"peer": {"address": "127.0.0.1", "port": 0}})", "1 to 65535"},
        {R"({"peer": {"address": "127.0.0.1", "port": 65536}})", "1 to 65535"},
        {R"({"peer": {"address": "127.0.0.1", "port": "502"}})",
         "1 to 65535, got the string \"502\""},
        {R"({"peer": {"address": "127.0.0.1", "port": 1.5}})", "1 to 65535, got the number 1.5"},
        {R"({"dataId": -1})", "\"dataId\""},
        {R"({"dataId": "5156"})",
         "\"dataId\" must be a whole number from 0 to 4294967295, got the string \"5156\""},
        {R"({"peer": {"address": ["127.0.0.1"]}})", "got the list [\"127.0.0.1\"]"},
        {R"({"peer": {"address": true}})", "got true"},
        {R"({"peer": {"address": "127.0.0.1", "port": {"n": 502}}})", "got the object {\"n\":502}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        const Json::Value config = ParseJson(c.config);
        // ThrowsMentioning checks that the call throws std::invalid_argument with a message
        // containing the text.
        EXPECT_TRUE(ThrowsMentioning<std::invalid_argument>([&] { ReadHostDeviceSetting(config); },
                                                            c.mentions));
    }
}

TEST(host_socket_device, init_takes_the_peer_and_refuses_a_bad_one) {
    RecordingHost host;
    DeviceProbe device;
    // Init reads the peer from the JSON into the device's fields.
    device.Init(host.controller, 3,
                ParseJson(R"({"peer": {"address": "127.0.0.1", "port": 1502}})"));
    EXPECT_EQ(device.peerAddress_, "127.0.0.1");
    EXPECT_EQ(device.peerPort_, 1502);

    DeviceProbe refused;
    EXPECT_THROW(
        refused.Init(host.controller, 4, ParseJson(R"({"peer": {"address": "cabinet.local"}})")),
        std::invalid_argument);
    // A refused peer leaves the address field empty.
    EXPECT_TRUE(refused.peerAddress_.empty());
}

TEST(host_services, reach_the_observer_in_call_order) {
    RecordingHost host;
    DeviceProbe device;
    device.Init(host.controller, 1, Json::Value());
    // Clearing drops the recorded Init call, so the list below starts with SendSP.
    host.observer->Clear();

    const unsigned char record[3] = {1, 2, 3};
    device.SendSP(5156, record, 3, false);
    device.Reset();
    device.CheckThresholdBool(2, "id", "id2", "name", "msg", true, 9);
    const float value = 1.5f;
    device.CheckThreshold("AI1", "Temperature", value, 1);
    // The qualified call runs HMQVDevice's own CheckAOReport, not any override in the probe.
    device.HMQVDevice::CheckAOReport("AI1", 1.5f);
    // The observer answers the batch with this value.
    host.observer->batchResult = true;
    // ruleValues_ holds the rule that the CheckThreshold call queued.
    EXPECT_TRUE(device.DoBatchCheckThreshold(device.ruleValues_));
    device.SaveDeviceHistory(record, 3);

    using namespace vardex::testing;
    const std::vector<HostCall> calls = host.observer->Calls();
    ASSERT_EQ(host.observer->Services(),
              (std::vector<std::string>{"SendSP", "Reset", "CheckThresholdBool", "CheckThreshold",
                                        "AOReport", "BatchCheckThreshold", "SaveDeviceHistory"}));
    // std::get throws if the call at that index is of another kind, so each line also checks the
    // kind.
    EXPECT_EQ(std::get<SendSP>(calls[0]), (SendSP{5156, {1, 2, 3}, false}));
    EXPECT_EQ(std::get<CheckThresholdBool>(calls[2]),
              (CheckThresholdBool{2, "id", "id2", "name", "msg", true, 9}));
    EXPECT_EQ(std::get<CheckThreshold>(calls[3]), (CheckThreshold{"AI1", "Temperature", 1.5f, 1}));
    EXPECT_EQ(std::get<AOReport>(calls[4]), (AOReport{"AI1", 1.5f}));
    // CheckThreshold queued its rule for the batch.
    EXPECT_EQ(std::get<BatchCheckThreshold>(calls[5]),
              (BatchCheckThreshold{{rule_value{"AI1", "Temperature", 1.5f, 1}}}));
    EXPECT_EQ(std::get<SaveDeviceHistory>(calls[6]), (SaveDeviceHistory{{1, 2, 3}}));
}

TEST(host_services, answer_like_an_idle_host_without_a_controller) {
    // Without Init there is no controller. SendSP returns 1, the batch false, DeviceIoControl 0
    // and InitSetting 1.
    DeviceProbe device;
    const unsigned char record[1] = {0};
    EXPECT_EQ(device.SendSP(5156, record, 1, false), 1);
    EXPECT_FALSE(device.DoBatchCheckThreshold({}));
    int returned = 0;
    EXPECT_EQ(device.HMQVDevice::DeviceIoControl(7, nullptr, 0, nullptr, 0, returned), 0);
    EXPECT_EQ(device.HMQVDevice::InitSetting(Json::Value()), 1);
}

TEST(host_services, keep_the_observer_of_init_when_the_controller_goes) {
    auto observer = std::make_shared<vardex::testing::RecordingObserver>();
    auto controller = std::make_shared<HMQController>(observer);
    DeviceProbe device;
    // Init is given the controller, and the device keeps the observer that the controller holds.
    device.Init(controller, 1, Json::Value());
    controller.reset();
    const std::weak_ptr<vardex::testing::RecordingObserver> watched = observer;
    // After both resets, the weak pointer is the test's only link to the observer. Lock succeeds
    // only if the device keeps the observer alive.
    observer.reset();

    // The device shares the observer: a call after the host let go of
    // controller and observer still reaches a live observer.
    device.Reset();
    const auto alive = watched.lock();
    ASSERT_NE(alive, nullptr);
    EXPECT_EQ(alive->Services(), (std::vector<std::string>{"Init", "Reset"}));
}

}  // namespace
