/*
 * Finds where the plugin lies relative to the running program, and builds the absolute name of the
 * plugin's default log file in the current directory.
 */
#include "tools/host/app/default_plugin_path.h"

#include <limits.h>
#include <unistd.h>

namespace vardex::host {

std::string DefaultPluginPath() {
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so only the returned length is used; the last byte is
    // kept spare.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "vardex306m_3.so";
    const std::string path(self, static_cast<std::size_t>(length));
    // Cuts after the last '/', keeping it; with no '/', rfind's npos plus one gives an empty
    // directory.
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    const std::string beside = directory + "vardex306m_3.so";
    // In the build tree the plugin lies beside the program; installed, in
    // the plugin directory.
    const std::string installed = directory + VARDEX_PLUGINDIR_FROM_BINDIR + "/vardex306m_3.so";
    // Beside the program wins unless it is missing there and the installed file exists.
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed
                                                                                     : beside;
}

std::string DefaultPluginLog(const std::string& pluginPath) {
    std::string name = pluginPath.substr(pluginPath.rfind('/') + 1);
    // "vardex306m_3.so" becomes "vardex306m_3". A name of just ".so" is kept whole, because the
    // size must exceed 3.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    std::string directory(4096, '\0');
    // When getcwd fails, the bare relative name is returned.
    if (getcwd(directory.data(), directory.size()) == nullptr) return name + ".log";
    directory.resize(directory.find('\0'));
    // The root directory already ends in '/', so no second one is added.
    return directory + (directory == "/" ? "" : "/") + name + ".log";
}

}  // namespace vardex::host
