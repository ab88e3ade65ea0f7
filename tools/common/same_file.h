#pragma once

#include <string>
#include <vector>

namespace vardex {

// A file named on the command line (or found: the signal file; or the
// host's standard output, by descriptor), and whether the host writes it.
struct NamedFile {
    std::string option;  // "--events", "the signal file", "standard output"
    std::string path;  // empty for a descriptor
    bool written;
    int fd = -1;  // a descriptor instead of a path
};

// Throws std::runtime_error "--events x names the same file as --config y"
// when a file the host writes is also another file named: appending events
// to the configuration, or storing history in the plugin log, ruins both.
// Existing files are the same when they are one file (links included);
// files yet to be made when their paths lead to one place, through
// symbolic links that lead nowhere yet too. /dev/null is no file here.
void RefuseSharedFiles(const std::vector<NamedFile>& files);

}  // namespace vardex
