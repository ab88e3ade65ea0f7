#pragma once

#include <string>

namespace vardex::host {

// vardex306m_3.so beside the running program, or in the plugin directory
// when the program is installed.
std::string DefaultPluginPath();

// Where the plugin's lines go without --plugin-log or -v: "<plugin>.log"
// (vardex306m_3.log for vardex306m_3.so) in the directory the host was
// started in, as an absolute path, so that the start-up line names it
// whatever --workdir says.
std::string DefaultPluginLog(const std::string& pluginPath);

}  // namespace vardex::host
