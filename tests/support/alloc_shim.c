/* Preloaded into kvond by one test: every allocation of KVT_FAIL_ALLOC_OVER
 * bytes or more fails, as when memory runs out, aligned or not. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static int TooBig(size_t size) {
    static long limit = -1;
    if (limit == -1) {
        const char* v = getenv("KVT_FAIL_ALLOC_OVER");
        limit = v && *v ? strtol(v, NULL, 10) : 0;
    }
    return limit > 0 && size >= (size_t)limit;
}

void* malloc(size_t size) {
    if (TooBig(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    if (TooBig(size)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    return aligned_alloc(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = aligned_alloc(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
