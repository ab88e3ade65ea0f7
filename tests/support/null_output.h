#pragma once

#include <iostream>
#include <streambuf>

namespace vardex::testing {

// Takes every character and keeps none.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// While it lives, std::cout goes nowhere. The device's log lines are still
// formatted and flushed; only no terminal or file takes them, whose speed
// would otherwise be measured. Swaps the stream buffer: for a device driven
// from one thread (StdoutSilenced silences the descriptor instead).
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

}  // namespace vardex::testing
