/*
 * Refuses a command line in which a file the host writes is the same as any other named file. Each
 * path is reduced to an identity string once. Then every pair with at least one written member is
 * compared, and the first match throws, naming the written file first.
 */
#include "tools/host/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vardex::host {
namespace {

// What makes two names one file: device and inode for a file that exists,
// else the place its path leads to.
std::string Identity(const std::string& path) {
    // Existing files compare by st_dev:st_ino, so hard links and symlinks to one file match.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    std::error_code error;
    // For a file not yet made, weakly_canonical resolves the part of the path that exists. On
    // error, the lexically normalised absolute path is used instead.
    const std::filesystem::path place =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return "path " +
           (error ? std::filesystem::absolute(path).lexically_normal().string() : place.string());
}

}  // namespace

void RefuseSharedFiles(const std::vector<NamedFile>& files) {
    std::vector<std::string> identities;
    for (const NamedFile& file : files) identities.push_back(Identity(file.path));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            // Two files that are only read may be the same file.
            if (!files[i].written && !files[j].written) continue;
            if (identities[i] != identities[j]) continue;
            // When both files are written, files[j] is the one named first in the message.
            const NamedFile& written = files[j].written ? files[j] : files[i];
            const NamedFile& other = &written == &files[j] ? files[i] : files[j];
            throw std::runtime_error(written.option + " " + written.path +
                                     " names the same file as " + other.option + " " + other.path);
        }
    }
}

}  // namespace vardex::host
