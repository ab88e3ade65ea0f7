#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "bench/counting_host.h"
#include "bench/signal_file_dir.h"
#include "host/hmq_socket_device.h"
#include "tools/host/plugin_library.h"

namespace vardex::bench {

struct PeerEndpoint {
    std::string address;
    std::uint16_t port;
};

// Mode 1 with the peer: the configuration of a cabinet on site.
Json::Value DeviceConfig(const PeerEndpoint& peer);

// A device of the plugin as the host starts it: created by the provider,
// then Init with the host's controller.
std::unique_ptr<HMQSocketDevice> NewDevice(const host::PluginLibrary& plugin, const BenchHost& host,
                                           const Json::Value& config);
// InitSetting as the host calls it next, run in dir with its log lines
// discarded.
void LoadSettings(HMQSocketDevice& device, const Json::Value& config, const SignalFileDir& dir);

}  // namespace vardex::bench
