// The plugin as the host sees it: loaded with dlopen, reached through the
// one exported symbol and the provider's create().
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "host/hmq_socket_device.h"
#include "host/plugin_library.h"
#include "tests/support/recording_host.h"
#include "tests/support/throws_with_text.h"

namespace {

using vardex::host::PluginLibrary;
using vardex::testing::RecordingHost;
using vardex::testing::ThrowsWithText;

class plugin_boundary : public ::testing::Test {
protected:
    // Loaded the way vardex-host loads it; fails when the library does not
    // load or lacks get_providers, unmangled.
    void SetUp() override {
        // A failed assertion in SetUp stops the test before its body, so no test runs on a null
        // plugin_.
        ASSERT_NO_THROW(plugin_ = std::make_unique<PluginLibrary>(VARDEX_PLUGIN_PATH));
    }

    std::unique_ptr<PluginLibrary> plugin_;
};

TEST_F(plugin_boundary, each_call_hands_out_one_new_provider) {
    // Each call returns exactly one provider, and the two calls return different objects.
    const auto first = plugin_->Providers();
    const auto second = plugin_->Providers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_NE(first[0], nullptr);
    EXPECT_NE(first[0].get(), second[0].get());
    // The plugin keeps no reference of its own.
    EXPECT_EQ(first[0].use_count(), 1);
}

TEST_F(plugin_boundary, created_device_answers_as_a_new_vardex306m_3) {
    // Going by these checks, a fresh device has no child devices and data id 5156. process_data
    // returns 1 even with a null buffer of length 0. Get_Value throws out_of_range with the given
    // text until data has arrived.
    auto device = plugin_->CreateDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "vardex306m_3");
    EXPECT_TRUE(device->IsSupportDevice("vardex306m_3"));
    EXPECT_EQ(device->DataId(), 5156u);
    EXPECT_FALSE(device->UseControllerDb());
    EXPECT_EQ(device->GetChildVDevice(0), nullptr);
    EXPECT_TRUE(device->GetAllChildVDevices().empty());
    EXPECT_EQ(device->process_data(0, nullptr, 0), 1);
    EXPECT_TRUE(ThrowsWithText<std::out_of_range>([&] { device->Get_Value(0, ""); }, "数据未就绪"));
}

TEST_F(plugin_boundary, init_returns_one_and_hands_its_arguments_to_the_host_base) {
    Json::Value withPeer(Json::objectValue);
    withPeer["peer"]["address"] = "127.0.0.1";
    withPeer["peer"]["port"] = 1502;
    withPeer["dataId"] = 77;
    Json::Value array(Json::arrayValue);
    array.append(1);

    // The cases cover a null value, an array and number 0 alongside an ordinary object. Init must
    // return 1 for each and pass the number and config on unchanged.
    const struct {
        const char* name;
        Json::Value config;
        unsigned number;
    } cases[] = {
        {"null", Json::Value(), 1},
        {"empty object", Json::Value(Json::objectValue), 7},
        {"with peer and data id", withPeer, 42},
        {"array", array, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        auto device = plugin_->CreateDevice();
        EXPECT_EQ(device->Init(host.controller, c.number, c.config), 1);
        // The host must see exactly one call, an Init with the same number and config, and nothing
        // else.
        EXPECT_EQ(
            host.observer->Calls(),
            (std::vector<vardex::testing::HostCall>{vardex::testing::Init{c.number, c.config}}));
    }
}

TEST_F(plugin_boundary, host_base_reads_data_id_from_the_configuration) {
    RecordingHost host;
    auto device = plugin_->CreateDevice();
    Json::Value config(Json::objectValue);
    // A dataId in the configuration replaces the 5156 that a fresh device reports.
    config["dataId"] = 9001;
    device->Init(host.controller, 1, config);
    EXPECT_EQ(device->DataId(), 9001u);
}

}  // namespace
