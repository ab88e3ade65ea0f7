#pragma once

#include <iostream>
#include <string>
#include <utility>

namespace vardex {

// Diagnostic lines go to standard output, one whole line per event, flushed
// at once so that they survive a crash of the host right after. Text and
// line end go out in one write: the standard output is shared by every
// thread and device of the host, and two writes per line let lines of
// other threads run into each other.
inline void LogLine(std::string line) {
    line += '\n';
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

}  // namespace vardex
