#pragma once

#include <string>
#include <vector>

namespace vardex::host {

// A file named on the command line (or found: the signal file), and
// whether the host writes it.
struct NamedFile {
    std::string option;  // "--events", "the signal file"
    std::string path;
    bool written;
};

// Throws std::runtime_error "--events x names the same file as --config y"
// when a file the host writes is also another file named: appending events
// to the configuration, or storing history in the plugin log, ruins both.
// Existing files are the same when they are one file (links included);
// files yet to be made when their paths lead to one place.
void RefuseSharedFiles(const std::vector<NamedFile>& files);

}  // namespace vardex::host
