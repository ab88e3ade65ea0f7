/*
 * Writes text to a descriptor under a mutex, looping until every byte is out. The first failure is
 * latched with the system's reason, and every later write returns false without touching the
 * descriptor. AppendTo opens the file and hands the descriptor to an owning stream.
 */
#include "tools/host/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vardex::host {

OutputStream::OutputStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

// fd_ reads owned_ after its move. This works because owned_ is declared before fd_, so it is
// initialised first.
OutputStream::OutputStream(UniqueFd owned, std::string name)
    : owned_(std::move(owned)), fd_(owned_.Get()), name_(std::move(name)) {}

std::unique_ptr<OutputStream> OutputStream::AppendTo(const std::string& path,
                                                     const std::string& what) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.Valid())
        throw std::runtime_error("cannot write " + what + " to " + path + ": " +
                                 std::strerror(errno));
    return std::make_unique<OutputStream>(std::move(fd), what + " to " + path);
}

bool OutputStream::Write(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A latched failure turns every later Write into a no-op.
    if (!failure_.empty()) return false;
    while (!text.empty()) {
        const ssize_t written = write(fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write is reported as EIO rather than retried forever. A short write keeps
        // the rest and loops.
        if (written <= 0) {
            failure_ = "cannot write " + name_ + ": " + std::strerror(written < 0 ? errno : EIO);
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool OutputStream::WriteLine(std::string_view line) {
    std::string text;
    // Line and newline go out in one Write under one lock, so another thread cannot slip text
    // between them.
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
