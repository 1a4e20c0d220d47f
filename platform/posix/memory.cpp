#include "platform/memory.h"

#include <cstdlib>

void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes) {
    return std::aligned_alloc(nAlign, nBytes);
}

void AlignedFree(void* p) {
    std::free(p);
}
