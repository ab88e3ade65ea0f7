/*
 * Sets up a device of the plugin the way the host starts it, for the benchmarks: a peer endpoint
 * parsed from the command line, a mode-1 configuration naming that peer, and a signal file.
 * NewDevice creates and inits the device, then LoadSettings runs InitSetting in a directory where
 * WriteSignalFile already put the file.
 */
#include "bench/bench_device.h"

#include <stdexcept>

#include "tests/support/cabinet_samples.h"
#include "tests/support/null_output.h"
#include "tests/support/whole_file.h"

namespace vardex::bench {

PeerEndpoint ParsePeer(const std::string& text) {
    // The last colon splits, so "::1:502" gives address "::1" and port 502.
    const std::string::size_type colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("--peer takes ADDRESS:PORT");
    // std::stoul throws on a port with no leading digits.
    const unsigned long port = std::stoul(text.substr(colon + 1));
    // Zero is refused, and anything above 65535 would not fit the 16-bit port.
    if (port == 0 || port > 65535) throw std::invalid_argument("--peer: port out of range");
    return PeerEndpoint{text.substr(0, colon), static_cast<std::uint16_t>(port)};
}

Json::Value DeviceConfig(const PeerEndpoint& peer) {
    Json::Value config(Json::objectValue);
    config["appSetting"]["b_mode"] = 1;
    config["peer"]["address"] = peer.address;
    config["peer"]["port"] = peer.port;
    return config;
}

void WriteSignalFile(const testing::TempDir& dir) { WriteSignalFile(dir.Path()); }

void WriteSignalFile(const std::filesystem::path& dir) {
    // The file goes under ini/ in dir, where the device looks for it when dir is the working
    // directory.
    testing::WriteWholeFile((dir / "ini/5156.ini").string(), testing::CompleteSignalFile());
}

std::unique_ptr<HMQSocketDevice> NewDevice(const host::PluginLibrary& plugin,
                                           const testing::RecordingHost& host,
                                           const Json::Value& config) {
    std::unique_ptr<HMQSocketDevice> device = plugin.CreateDevice();
    if (device->Init(host.controller, 1, config) != 1)
        throw std::runtime_error("Init did not return 1");
    return device;
}

void LoadSettings(HMQSocketDevice& device, const Json::Value& config, const testing::TempDir& dir) {
    const testing::WorkingDirectory cwd(dir.Path());
    const testing::CoutDiscarded quiet;
    // Any result other than 1 stops the benchmark with an exception.
    if (device.InitSetting(config) != 1) throw std::runtime_error("InitSetting did not return 1");
}

}  // namespace vardex::bench
