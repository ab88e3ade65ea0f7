// Replaces the global operator new and delete of the benchmark program. The
// plugin is loaded into this process and its allocations come here too, so
// the heap a device holds is counted, not estimated.
#include "bench/heap_counter.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Each block carries its requested size in front of it, in a header that
// keeps the block's alignment. The size malloc reports for a block depends
// on which free chunk it reused, so only the requested size gives the same
// figure in every run.
constexpr std::size_t kHeader = alignof(std::max_align_t);

thread_local std::int64_t liveBytes = 0;
thread_local std::int64_t liveBlocks = 0;

void* Allocate(std::size_t size) noexcept {
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    liveBytes += static_cast<std::int64_t>(size);
    ++liveBlocks;
    return block + kHeader;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    liveBytes -= static_cast<std::int64_t>(size);
    --liveBlocks;
    std::free(block);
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
