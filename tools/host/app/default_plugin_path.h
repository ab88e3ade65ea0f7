#pragma once

#include <string>

namespace vardex::host {

// vardex306m_3.so beside the running program, or in the plugin directory
// when the program is installed.
std::string DefaultPluginPath();

}  // namespace vardex::host
