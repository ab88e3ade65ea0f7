#pragma once

#include "hmq_api.h"

class HMQSocketDevice;

// What a plugin's get_providers hands out. Both classes are header-only so
// that a plugin carries them without linking the host.
class HMQ_API Provider {
public:
    virtual ~Provider() {}
};

class HMQ_API HMQSocketDeviceProvider : public Provider {
public:
    ~HMQSocketDeviceProvider() override {}
    // A new device owned by the caller.
    virtual HMQSocketDevice* create() const = 0;
};

#include <memory>
#include <vector>

// The one symbol a host looks up in a plugin, unmangled.
constexpr const char* kGetProvidersSymbol = "get_providers";
using GetProvidersFunction = std::vector<std::shared_ptr<Provider>> (*)();
