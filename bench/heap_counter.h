#pragma once

#include <cstdint>

namespace vardex::bench {

// The heap that the calling thread holds through operator new: bytes as
// requested (malloc adds its own few bytes per block) and blocks. Counted
// per thread, so that the peer's serving thread, which allocates while a
// round runs, does not blur a device's figure. Only counted in programs
// that link heap_counter.cpp.
struct HeapCount {
    std::int64_t bytes = 0;
    std::int64_t blocks = 0;
};

HeapCount ThreadHeap();

inline HeapCount operator-(const HeapCount& a, const HeapCount& b) {
    return HeapCount{a.bytes - b.bytes, a.blocks - b.blocks};
}

}  // namespace vardex::bench
