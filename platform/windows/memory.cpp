#include "platform/memory.h"

#include <malloc.h>
#include <windows.h>

void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes) {
    return _aligned_malloc(nBytes, nAlign);
}

void AlignedFree(void* p) {
    _aligned_free(p);
}

std::int64_t PageCacheRoom() {
    // A job object's limit is not looked at: the machine's memory.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<std::int64_t>(status.ullTotalPhys)
                                         : INT64_MAX;
}
