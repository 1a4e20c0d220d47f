// Memory that starts on a given boundary, for the scan's buffers.
#pragma once

#include <cstddef>

// nBytes, a multiple of nAlign, on a multiple of nAlign; nullptr when memory
// runs out.
void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes);
void AlignedFree(void* p);
