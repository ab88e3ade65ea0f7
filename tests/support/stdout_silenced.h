#pragma once

namespace vardex::testing {

// Standard output goes to /dev/null while the object lives: the device logs
// a line per completion and several per settings load. Done on the
// descriptor, so that std::cout stays the synchronised stream the device
// writes to from every thread (a swapped stream buffer would not be).
class StdoutSilenced {
public:
    StdoutSilenced();
    ~StdoutSilenced();
    StdoutSilenced(const StdoutSilenced&) = delete;
    StdoutSilenced& operator=(const StdoutSilenced&) = delete;

private:
    int saved_ = -1;
};

}  // namespace vardex::testing
