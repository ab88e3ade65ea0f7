/*
 * Redirects std::cout to an internal buffer for the object's lifetime and puts the earlier buffer
 * back on destruction, so nested captures must end in reverse order.
 */
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/text_lines.h"

namespace vardex::testing {

// Collects what std::cout receives while it lives.
class CoutCapture {
public:
    // buffer_ is declared first, so it is built before its buffer is installed.
    CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string Text() const { return buffer_.str(); }

    std::vector<std::string> Lines() const { return SplitLines(buffer_.str()); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

}  // namespace vardex::testing
