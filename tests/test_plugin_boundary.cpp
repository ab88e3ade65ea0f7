// The plugin as the host sees it: loaded with dlopen, reached through the
// one exported symbol and the provider's create().
#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <json/value.h>

#include "host/hmq_socket_device.h"
#include "host/provider.h"
#include "tests/support/recording_observer.h"

namespace {

using vardex::testing::RecordingHost;

class LoadedPlugin {
public:
    LoadedPlugin() : handle_(dlopen(VARDEX_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugin() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    void* handle() const { return handle_; }
    GetProvidersFunction GetProviders() const {
        return reinterpret_cast<GetProvidersFunction>(dlsym(handle_, kGetProvidersSymbol));
    }

private:
    void* handle_;
};

class PluginBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(plugin_.handle(), nullptr) << dlerror();
        getProviders_ = plugin_.GetProviders();
        ASSERT_NE(getProviders_, nullptr) << "get_providers is not exported unmangled";
    }

    std::unique_ptr<HMQSocketDevice> CreateDevice() {
        auto providers = getProviders_();
        auto* provider = dynamic_cast<HMQSocketDeviceProvider*>(providers.at(0).get());
        if (provider == nullptr) throw std::logic_error("provider is not a device provider");
        return std::unique_ptr<HMQSocketDevice>(provider->create());
    }

    LoadedPlugin plugin_;
    GetProvidersFunction getProviders_ = nullptr;
};

TEST_F(PluginBoundary, each_call_hands_out_one_new_provider) {
    const auto first = getProviders_();
    const auto second = getProviders_();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_NE(first[0], nullptr);
    EXPECT_NE(first[0].get(), second[0].get());
    // The plugin keeps no reference of its own.
    EXPECT_EQ(first[0].use_count(), 1);
}

TEST_F(PluginBoundary, created_device_answers_as_a_new_vardex306m_3) {
    auto device = CreateDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceType(), "vardex306m_3");
    EXPECT_TRUE(device->IsSupportDevice("vardex306m_3"));
    EXPECT_EQ(device->DataId(), 5156u);
    EXPECT_FALSE(device->UseControllerDb());
    EXPECT_EQ(device->GetChildVDevice(0), nullptr);
    EXPECT_TRUE(device->GetAllChildVDevices().empty());
    EXPECT_EQ(device->process_data(0, nullptr, 0), 1);
    try {
        device->Get_Value(0, "");
        FAIL() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}

TEST_F(PluginBoundary, init_returns_one_and_hands_its_arguments_to_the_host_base) {
    Json::Value withPeer(Json::objectValue);
    withPeer["peer"]["address"] = "127.0.0.1";
    withPeer["peer"]["port"] = 1502;
    withPeer["dataId"] = 77;
    Json::Value array(Json::arrayValue);
    array.append(1);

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
        auto device = CreateDevice();
        EXPECT_EQ(device->Init(host.controller, c.number, c.config), 1);
        const auto calls = host.observer->CallsOf("Init");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].numbers.at(0), c.number);
        EXPECT_EQ(calls[0].json, c.config);
    }
}

TEST_F(PluginBoundary, host_base_reads_data_id_from_the_configuration) {
    RecordingHost host;
    auto device = CreateDevice();
    Json::Value config(Json::objectValue);
    config["dataId"] = 9001;
    device->Init(host.controller, 1, config);
    EXPECT_EQ(device->DataId(), 9001u);
}

}  // namespace
