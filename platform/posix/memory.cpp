#include "platform/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/small_file.h"

void* AlignedAlloc(std::size_t nAlign, std::size_t nBytes) {
    return std::aligned_alloc(nAlign, nBytes);
}

void AlignedFree(void* p) {
    std::free(p);
}

namespace {

// The number in the file at path, or INT64_MAX where it holds none ("max",
// or no such file).
std::int64_t LimitIn(const char* path) {
    char buf[64];
    if (!ReadSmall(path, buf, sizeof buf)) return INT64_MAX;
    char* end = nullptr;
    const long long n = std::strtoll(buf, &end, 10);
    return end != buf && n > 0 ? static_cast<std::int64_t>(n) : INT64_MAX;
}

// The lowest of the limits in the file name of the group at path (its
// first nPath bytes) under root, and of every group above it.
std::int64_t LowestOnTheWay(const char* root, const char* path, std::size_t nPath,
                            const char* name) {
    std::int64_t lLow = INT64_MAX;
    for (;;) {
        char file[4096];
        const int n = std::snprintf(file, sizeof file, "%s%.*s/%s", root, static_cast<int>(nPath),
                                    path, name);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof file)
            lLow = std::min(lLow, LimitIn(file));
        while (nPath > 0 && path[nPath - 1] != '/') --nPath; // the group above
        if (nPath == 0) return lLow;
        --nPath;
    }
}

} // namespace

std::int64_t PageCacheRoom() {
    const long nPages = ::sysconf(_SC_PHYS_PAGES), nPage = ::sysconf(_SC_PAGESIZE);
    std::int64_t lRoom = nPages > 0 && nPage > 0 ? std::int64_t{nPages} * nPage : INT64_MAX;
    // Lines of "id:controllers:path"; cgroup v2's is "0::path".
    char groups[8192];
    if (!ReadSmall("/proc/self/cgroup", groups, sizeof groups)) return lRoom;
    for (char* line = groups; *line != '\0';) {
        char* next = std::strchr(line, '\n');
        const std::size_t nLine =
            next != nullptr ? static_cast<std::size_t>(next - line) : std::strlen(line);
        const char* a = static_cast<const char*>(std::memchr(line, ':', nLine));
        const char* b = a != nullptr
                            ? static_cast<const char*>(std::memchr(
                                  a + 1, ':', nLine - static_cast<std::size_t>(a + 1 - line)))
                            : nullptr;
        if (b != nullptr) {
            const char* path = b + 1;
            const std::size_t nPath = nLine - static_cast<std::size_t>(path - line);
            const std::size_t nControllers = static_cast<std::size_t>(b - a - 1);
            if (nControllers == 0) {
                for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                    lRoom = std::min(lRoom, LowestOnTheWay(root, path, nPath, "memory.max"));
                    lRoom = std::min(lRoom, LowestOnTheWay(root, path, nPath, "memory.high"));
                }
            } else {
                // v1: the memory controller's line, alone or with others.
                for (const char* c = a + 1; c < b;) {
                    const char* comma = static_cast<const char*>(
                        std::memchr(c, ',', static_cast<std::size_t>(b - c)));
                    const char* cEnd = comma != nullptr ? comma : b;
                    if (cEnd - c == 6 && std::memcmp(c, "memory", 6) == 0)
                        lRoom = std::min(lRoom, LowestOnTheWay("/sys/fs/cgroup/memory", path, nPath,
                                                               "memory.limit_in_bytes"));
                    c = cEnd + 1;
                }
            }
        }
        if (next == nullptr) break;
        line = next + 1;
    }
    return lRoom;
}
