/*
 * Reads a small configuration or cache file whole, refusing anything that is not a regular file,
 * or is too large, before reading a byte of it.
 */
#include "tools/host/config/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/unique_fd.h"

namespace vardex::host {

// The last return covers every kind of file not tested above.
std::string FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

std::string ReadInputFile(const std::string& path, const std::string& what, std::size_t maxBytes) {
    const std::string named = what + " " + path;
    // Non-blocking: opening a pipe with no writer would wait for one.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
    // fstat on the open descriptor looks at the very file that will be read, not at whatever the
    // path names a moment later.
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0)
        throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(named + " is not a regular file: it is " + FileKind(info.st_mode));
    // The reported size is checked first, so a file over the limit (a log given by mistake) is
    // refused without being read.
    if (static_cast<unsigned long long>(info.st_size) > maxBytes)
        throw std::runtime_error(named + " is larger than " + std::to_string(maxBytes) +
                                 " bytes (" + std::to_string(info.st_size) + ")");

    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        // A read cut short by a signal is retried; a read that returns 0 marks the end of the
        // file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error("cannot read " + named + ": " + std::strerror(errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // A file that grows while it is read.
        if (bytes.size() > maxBytes)
            throw std::runtime_error(named + " is larger than " + std::to_string(maxBytes) +
                                     " bytes");
    }
    return bytes;
}

}  // namespace vardex::host
