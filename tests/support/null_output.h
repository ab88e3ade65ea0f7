#pragma once

#include <iostream>
#include <streambuf>

namespace vardex::bench {

// Takes every character and keeps none.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// While it lives, std::cout goes nowhere. The device's log lines are still
// formatted and flushed; only the terminal, whose speed would otherwise be
// measured, never sees them.
class CoutDiscarded {
public:
    CoutDiscarded() : previous_(std::cout.rdbuf(&sink_)) {}
    ~CoutDiscarded() { std::cout.rdbuf(previous_); }
    CoutDiscarded(const CoutDiscarded&) = delete;
    CoutDiscarded& operator=(const CoutDiscarded&) = delete;

private:
    NullBuffer sink_;
    std::streambuf* previous_;
};

}  // namespace vardex::bench
