#include "tools/common/same_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vardex {
namespace {

namespace fs = std::filesystem;

// Links followed by hand: a link to a file not made yet is left alone by
// the library's canonical forms, and writing through it makes the file.
fs::path FollowLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

std::string Identity(const struct stat& info) {
    // Everyone writes to /dev/null and nobody reads it.
    if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3)) return {};
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// What makes two names one file: device and inode for a file that exists,
// else the place its path leads to; empty for a file that is no file.
std::string Identity(const NamedFile& file) {
    struct stat info {};
    if (file.fd >= 0) return fstat(file.fd, &info) == 0 ? Identity(info) : std::string();
    if (stat(file.path.c_str(), &info) == 0) return Identity(info);
    const fs::path followed = FollowLinks(fs::absolute(file.path));
    std::error_code error;
    const fs::path place = fs::weakly_canonical(followed, error);
    return "path " + (error ? followed.lexically_normal().string() : place.string());
}

std::string Named(const NamedFile& file) {
    return file.path.empty() ? file.option : file.option + " " + file.path;
}

}  // namespace

void RefuseSharedFiles(const std::vector<NamedFile>& files) {
    std::vector<std::string> identities;
    for (const NamedFile& file : files) identities.push_back(Identity(file));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (!files[i].written && !files[j].written) continue;
            if (identities[i].empty() || identities[i] != identities[j]) continue;
            const NamedFile& written = files[j].written ? files[j] : files[i];
            const NamedFile& other = &written == &files[j] ? files[i] : files[j];
            throw std::runtime_error(Named(written) + " names the same file as " + Named(other));
        }
    }
}

}  // namespace vardex
