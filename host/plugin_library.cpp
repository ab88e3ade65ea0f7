/*
 * Loads a device plugin with dlopen, resolves get_providers once, and closes the library in the
 * destructor. CreateDevice scans the providers for the first socket-device provider.
 */
#include "plugin_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace vardex::host {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    // RTLD_NOW: a plugin that needs host symbols we lack fails here, not in
    // the middle of a round.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load plugin " + path + ": " + dlerror());
    getProviders_ = reinterpret_cast<GetProvidersFunction>(dlsym(handle_, kGetProvidersSymbol));
    // The handle is closed here because a destructor does not run when its constructor throws.
    if (getProviders_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("plugin " + path + " has no " + kGetProvidersSymbol);
    }
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::vector<std::shared_ptr<Provider>> PluginLibrary::Providers() const { return getProviders_(); }

std::unique_ptr<HMQSocketDevice> PluginLibrary::CreateDevice() const {
    // Each call asks the plugin for a new provider list. The providers are released when the loop
    // ends, while the device created stays with the caller.
    for (const auto& provider : Providers()) {
        if (const auto* devices = dynamic_cast<const HMQSocketDeviceProvider*>(provider.get()))
            return std::unique_ptr<HMQSocketDevice>(devices->create());
    }
    throw std::runtime_error("plugin " + path_ + " provides no socket device");
}

}  // namespace vardex::host
