#include "tools/host/plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <stdexcept>

namespace vardex::host {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    // RTLD_NOW: a plugin that needs host symbols we lack fails here, not in
    // the middle of a round.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot load plugin " + path + ": " + dlerror());
    getProviders_ = reinterpret_cast<GetProvidersFunction>(dlsym(handle_, kGetProvidersSymbol));
    if (getProviders_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error("plugin " + path + " has no " + kGetProvidersSymbol);
    }
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

std::unique_ptr<HMQSocketDevice> PluginLibrary::CreateDevice() const {
    const std::vector<std::shared_ptr<Provider>> providers = getProviders_();
    for (const auto& provider : providers) {
        if (const auto* devices = dynamic_cast<const HMQSocketDeviceProvider*>(provider.get()))
            return std::unique_ptr<HMQSocketDevice>(devices->create());
    }
    throw std::runtime_error("plugin " + path_ + " provides no socket device");
}

std::string DefaultPluginPath() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "vardex306m_3.so";
    const std::string path(self, static_cast<std::size_t>(length));
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    const std::string beside = directory + "vardex306m_3.so";
    // In the build tree the plugin lies beside the program; installed, in
    // the plugin directory.
    const std::string installed = directory + VARDEX_PLUGINDIR_FROM_BINDIR + "/vardex306m_3.so";
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed : beside;
}

}  // namespace vardex::host
