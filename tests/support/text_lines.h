#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vardex::testing {

// Text of lines cut at each newline, the newlines dropped; a last line
// without one counts too.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vardex::testing
