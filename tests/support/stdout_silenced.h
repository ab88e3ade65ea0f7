#pragma once

#include <string>

namespace vardex::testing {

// Standard output goes to the file at path while the object lives. Done on
// the descriptor, so that std::cout stays the synchronised stream the
// device writes to from every thread (a swapped stream buffer would not be).
class StdoutRedirected {
public:
    explicit StdoutRedirected(const std::string& path);
    ~StdoutRedirected();
    StdoutRedirected(const StdoutRedirected&) = delete;
    StdoutRedirected& operator=(const StdoutRedirected&) = delete;

private:
    int saved_ = -1;
};

// Standard output goes to /dev/null while the object lives: the device logs
// a line per completion and several per settings load.
class StdoutSilenced : public StdoutRedirected {
public:
    StdoutSilenced() : StdoutRedirected("/dev/null") {}
};

}  // namespace vardex::testing
