// Memory that starts on a given boundary, for the scan's buffers, and how
// much memory the page cache may give this process.
#pragma once

#include <cstddef>
#include <cstdint>

// nBytes, a multiple of nAlign, on a multiple of nAlign; nullptr when memory
// runs out.
void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes);
void AlignedFree(void* p);

// The most of a file's pages the page cache can keep for this process: the
// machine's memory, or less where a memory limit of its control group, or
// of one above it, stands lower (cgroup v1 and v2 alike).
std::int64_t PageCacheRoom();
