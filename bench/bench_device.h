#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <json/value.h>

#include "host/hmq_socket_device.h"
#include "host/plugin_library.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace vardex::bench {

struct PeerEndpoint {
    std::string address;
    std::uint16_t port;
};

// "ADDRESS:PORT" of a command line.
PeerEndpoint ParsePeer(const std::string& text);

// Mode 1 with the peer: the configuration of a cabinet on site.
Json::Value DeviceConfig(const PeerEndpoint& peer);

// Puts a complete signal file (every alarm point, a few analog entries)
// where the device looks for it when dir is the working directory.
void WriteSignalFile(const testing::TempDir& dir);
void WriteSignalFile(const std::filesystem::path& dir);

// A device of the plugin as the host starts it: created by the provider,
// then Init with the host's controller.
std::unique_ptr<HMQSocketDevice> NewDevice(const host::PluginLibrary& plugin,
                                           const testing::RecordingHost& host,
                                           const Json::Value& config);
// InitSetting as the host calls it next, run in dir with its log lines
// discarded.
void LoadSettings(HMQSocketDevice& device, const Json::Value& config, const testing::TempDir& dir);

}  // namespace vardex::bench
