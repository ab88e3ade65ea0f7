#pragma once

#include <cstddef>

namespace vardex::testing {

// Heap allocations through operator new since the program started. Only
// counted in test executables that link allocation_counter.cpp, which
// replaces the global operator new.
std::size_t AllocationCount();

}  // namespace vardex::testing
