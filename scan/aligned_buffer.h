// A buffer that starts on a page boundary, allocated once per scan. A kernel
// copy into a page-aligned place runs several times faster than one into a
// place 16 bytes past it, where new[] puts its blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "platform/memory.h"

constexpr std::size_t SCAN_ALIGN = 4096;

inline std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Room before a buffer's region for the bytes a window carries back from
// the read before: at most the string's length and one more, on a page
// boundary so that the region starts on one.
inline std::size_t CarryRoom(std::size_t n) {
    return RoundUp(n + 1, SCAN_ALIGN);
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { AlignedFree(p); }
};
using AlignedBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Throws std::bad_alloc when memory runs out, as new[] does.
inline AlignedBuffer AllocAligned(std::size_t nBytes) {
    void* p = AlignedAlloc(SCAN_ALIGN, RoundUp(nBytes == 0 ? 1 : nBytes, SCAN_ALIGN));
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBuffer(static_cast<unsigned char*>(p));
}
