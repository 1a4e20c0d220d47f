// A window on the file: bytes read from it, where they lie, and which of its
// starts are to be tried. Both scans search windows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct Window {
    const unsigned char* pBytes = nullptr;
    std::size_t nBytes = 0; // bytes read into the window
    std::int64_t lBase = 0; // file offset of pBytes[0]
    std::size_t nFirst = 0; // index of its first start
    bool bEnded = false;    // the file ends with the window

    // A start is tried once the byte after its occurrence is in the window,
    // so that "/r" sees it, or the file has ended: occurrences end before
    // this index.
    std::size_t Hay() const { return bEnded || nBytes == 0 ? nBytes : nBytes - 1; }
    // Whether the byte before the start at p, and the byte after its n
    // bytes, are in the window: the one before is, unless p is the file's
    // first byte (a window reaches back to the byte before its first start);
    // the one after is once it has been read.
    bool HasBefore(std::size_t p) const { return p > 0; }
    bool HasAfter(std::size_t p, std::size_t n) const { return p + n < nBytes; }
};

// The first start still to try once the starts whose occurrence and next
// byte end before lEdge are settled: those of n bytes from lEdge - n on,
// none inside the mask that ends at lMaskEnd (-1: none).
inline std::int64_t FirstStartAt(std::int64_t lEdge, std::size_t n, std::int64_t lMaskEnd = -1) {
    return std::max({std::int64_t{0}, lEdge - static_cast<std::int64_t>(n), lMaskEnd});
}

// A window reaches back to the byte before its first start, for "/l".
inline std::int64_t WindowBaseFor(std::int64_t lFirst) {
    return std::max<std::int64_t>(0, lFirst - 1);
}
