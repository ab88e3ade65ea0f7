#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/unique_fd.h"

namespace vardex::host {

// One of the host's outputs (standard error, the events, the plugin's lines,
// the tables): text written straight to a descriptor, whole lines at a time
// from any thread, nothing held back in a buffer. The first write that fails
// is kept with the system's reason; later writes are dropped, and the run
// ends once the host sees it.
class OutputStream {
public:
    // A descriptor the stream does not own. name says what goes where, for
    // the error: "events to standard output".
    OutputStream(int fd, std::string name);
    // A descriptor the stream owns.
    OutputStream(UniqueFd owned, std::string name);
    // Opens path for appending, creating it, without waiting: a pipe that no
    // program reads is refused, not waited on. A relative path is made
    // absolute first, from the current directory: Reopen opens the same
    // file after the working directory changed. Throws std::runtime_error
    // with the system's reason.
    static std::unique_ptr<OutputStream> AppendTo(const std::string& path, const std::string& what);

    // For a stream AppendTo opened: opens its path anew (logrotate moved the
    // file away) and writes on there. False, with the reason, when it cannot;
    // the stream then writes on to the file it had.
    bool Reopen(std::string& reason);
    // The absolute path AppendTo opened; empty for a descriptor.
    const std::string& Path() const { return path_; }

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Writes text, which holds whole lines. False once the stream failed.
    bool Write(std::string_view text);
    bool WriteLine(std::string_view line);

    // "cannot write events to /dev/full: No space left on device", once a
    // write failed.
    std::optional<std::string> Failure() const;

private:
    UniqueFd owned_;
    int fd_;
    std::string path_;
    std::string name_;
    mutable std::mutex mutex_;
    std::string failure_;
};

}  // namespace vardex::host
