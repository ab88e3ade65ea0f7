/*
 * Writes text under a mutex to a file descriptor, either one it is given or one it opened and owns
 * through UniqueFd. AppendTo makes the path absolute, opens the file for appending and keeps the
 * path, so that Reopen can open the same file again and swap in the new descriptor. The first
 * failed write is kept in failure_. After that, Write refuses all text and Failure reports the
 * reason.
 */
#include "tools/host/output/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vardex::host {

OutputStream::OutputStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

OutputStream::OutputStream(UniqueFd owned, std::string name)
    : owned_(std::move(owned)), fd_(owned_.Get()), name_(std::move(name)) {}

namespace {

// Opening a pipe for writing would wait for a reader; non-blocking, it
// fails at once when there is none. Writes then block again, as to a file.
UniqueFd OpenForAppending(const std::string& path, std::string& reason) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!fd.Valid()) {
        // ENXIO is what a non-blocking open for writing of a FIFO with no reader returns.
        reason = errno == ENXIO ? std::string("it is a pipe that no program reads")
                                : std::strerror(errno);
        return fd;
    }
    const int flags = fcntl(fd.Get(), F_GETFL);
    // Clears O_NONBLOCK again, so a slow reader makes writes wait instead of failing with EAGAIN.
    if (flags == -1 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
        reason = std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

}  // namespace

std::unique_ptr<OutputStream> OutputStream::AppendTo(const std::string& given,
                                                     const std::string& what) {
    // Opened again later under this name, whatever the working directory
    // is by then.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    // When the path cannot be made absolute, the path as given is used.
    const std::string path = error ? given : absolute.string();
    std::string reason;
    UniqueFd fd = OpenForAppending(path, reason);
    if (!fd.Valid())
        throw std::runtime_error("cannot write " + what + " to " + path + ": " + reason);
    auto stream = std::make_unique<OutputStream>(std::move(fd), what + " to " + path);
    stream->path_ = path;
    return stream;
}

bool OutputStream::Reopen(std::string& reason) {
    // A stream without a path, built on a bare descriptor, has nothing to reopen and counts as
    // reopened.
    if (path_.empty()) return true;
    // Opened before the lock is taken, so only the swap holds up writers. Replacing owned_ closes
    // the old descriptor.
    UniqueFd fd = OpenForAppending(path_, reason);
    if (!fd.Valid()) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    owned_ = std::move(fd);
    fd_ = owned_.Get();
    return true;
}

bool OutputStream::Write(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A stream that has failed once stays failed, and later text is dropped rather than retried.
    if (!failure_.empty()) return false;
    while (!text.empty()) {
        const ssize_t written = write(fd_, text.data(), text.size());
        // A signal interrupted the call before anything was written, so the write is simply tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        // A return of zero is reported as EIO so the loop cannot spin. A partial write carries on
        // with the rest of the text.
        if (written <= 0) {
            failure_ = "cannot write " + name_ + ": " + std::strerror(written < 0 ? errno : EIO);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Built as one string, so the line and its newline go through a single Write under one lock and
// are never interleaved with another thread's text.
bool OutputStream::WriteLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    return Write(text);
}

std::optional<std::string> OutputStream::Failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) return std::nullopt;
    return failure_;
}

}  // namespace vardex::host
