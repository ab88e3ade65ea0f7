#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hmq_socket_device.h"
#include "provider.h"

namespace vardex::host {

// A device plugin loaded as the site host loads it: dlopen, then the
// unmangled get_providers. Everything the plugin hands out must be released
// before the library is. The reference host, the tests and the benchmarks
// load the plugin through this; the plugin itself never links it.
class PluginLibrary {
public:
    // Throws std::runtime_error naming the file and the loader's reason, or
    // a plugin without get_providers.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // What one call of the plugin's get_providers hands out.
    std::vector<std::shared_ptr<Provider>> Providers() const;

    // A new device from the plugin's first device provider. Throws
    // std::runtime_error when it has none.
    std::unique_ptr<HMQSocketDevice> CreateDevice() const;

private:
    std::string path_;
    void* handle_ = nullptr;
    GetProvidersFunction getProviders_ = nullptr;
};

}  // namespace vardex::host
