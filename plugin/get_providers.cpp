#include <memory>
#include <vector>

#include "host/provider.h"
#include "plugin/vardex306m_3_provider.h"

// The plugin's only exported symbol. Each call hands out a new provider; the
// plugin keeps no reference to it.
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    providers.push_back(std::make_shared<vardex306m_3Provider>());
    return providers;
}
