#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tools/common/unique_fd.h"
#include "tools/host/output/output_stream.h"

namespace vardex::testing {

// One of the host's output streams over a pipe: what the code under test
// writes to Stream(), read back by Take() once the stream is closed.
class CapturedOutput {
public:
    CapturedOutput() {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        read_ = UniqueFd(ends[0]);
        stream_ = std::make_unique<host::OutputStream>(UniqueFd(ends[1]), "captured");
    }
    host::OutputStream& Stream() { return *stream_; }
    // Closes the stream: call once, after the last write.
    std::string Take() {
        stream_.reset();
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(read_.Get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    UniqueFd read_;
    std::unique_ptr<host::OutputStream> stream_;
};

}  // namespace vardex::testing
