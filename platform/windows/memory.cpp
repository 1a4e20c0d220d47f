#include "platform/memory.h"

#include <malloc.h>

void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes) {
    return _aligned_malloc(nBytes, nAlign);
}

void AlignedFree(void* p) {
    _aligned_free(p);
}
