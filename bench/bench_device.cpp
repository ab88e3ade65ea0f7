#include "bench/bench_device.h"

#include <stdexcept>

#include "bench/null_output.h"

namespace vardex::bench {

Json::Value DeviceConfig(const PeerEndpoint& peer) {
    Json::Value config(Json::objectValue);
    config["appSetting"]["b_mode"] = 1;
    config["peer"]["address"] = peer.address;
    config["peer"]["port"] = peer.port;
    return config;
}

std::unique_ptr<HMQSocketDevice> NewDevice(const host::PluginLibrary& plugin, const BenchHost& host,
                                           const Json::Value& config) {
    std::unique_ptr<HMQSocketDevice> device = plugin.CreateDevice();
    if (device->Init(host.controller, 1, config) != 1) throw std::runtime_error("Init did not return 1");
    return device;
}

void LoadSettings(HMQSocketDevice& device, const Json::Value& config, const SignalFileDir& dir) {
    const WorkingDirectory cwd(dir.Path());
    const CoutDiscarded quiet;
    if (device.InitSetting(config) != 1) throw std::runtime_error("InitSetting did not return 1");
}

}  // namespace vardex::bench
