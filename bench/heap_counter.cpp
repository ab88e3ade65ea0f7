// Replaces the global operator new and delete of the benchmark program. The
// plugin is loaded into this process and its allocations come here too, so
// the heap a device holds is counted, not estimated.
#include "bench/heap_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::int64_t liveBytes = 0;
thread_local std::int64_t liveBlocks = 0;

void* Allocate(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
        ++liveBlocks;
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    --liveBlocks;
    std::free(p);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace vardex::bench {
HeapCount ThreadHeap() { return HeapCount{liveBytes, liveBlocks}; }
}  // namespace vardex::bench

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
