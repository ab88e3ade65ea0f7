#pragma once

#include <cstddef>

namespace vardex::soak {

// What the process holds at one moment.
struct ProcessUsage {
    int openDescriptors = 0;  // entries of /proc/self/fd
    std::size_t heapBytes = 0;  // in use by malloc, every arena (mallinfo2)
    std::size_t rssBytes = 0;  // resident set (/proc/self/statm)
};

ProcessUsage MeasureProcessUsage();

}  // namespace vardex::soak
