#pragma once

#include <iostream>
#include <string>

namespace vardex {

// Diagnostic lines go to standard output, one whole line per event, flushed
// at once so that they survive a crash of the host right after.
inline void LogLine(const std::string& line) { std::cout << line << std::endl; }

}  // namespace vardex
