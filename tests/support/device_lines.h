#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/text_lines.h"

namespace vardex::testing {

// A device's lines with its prefix ("device 1 (no peer): ") taken off each,
// for tests of what the lines say after it: a line that does not start
// with prefix fails the test and is kept whole.
inline std::vector<std::string> WithoutPrefix(const std::vector<std::string>& lines,
                                              const std::string& prefix) {
    std::vector<std::string> rest;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            rest.push_back(line.substr(prefix.size()));
            continue;
        }
        ADD_FAILURE() << "a line without \"" << prefix << "\": " << line;
        rest.push_back(line);
    }
    return rest;
}

// The same for text of whole lines, each ended by a newline.
inline std::string WithoutPrefix(const std::string& text, const std::string& prefix) {
    std::string rest;
    for (const std::string& line : WithoutPrefix(SplitLines(text), prefix)) rest += line + "\n";
    if (!text.empty() && text.back() != '\n') {
        ADD_FAILURE() << "a line without its end: " << text;
        rest.pop_back();
    }
    return rest;
}

}  // namespace vardex::testing
