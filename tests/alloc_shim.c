/* Preloaded into kvond by one test: every allocation of KVT_FAIL_ALLOC_OVER
 * bytes or more fails, as when memory runs out. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    static long limit = -1;
    if (limit == -1) {
        const char* v = getenv("KVT_FAIL_ALLOC_OVER");
        limit = v && *v ? strtol(v, NULL, 10) : 0;
    }
    if (limit > 0 && size >= (size_t)limit) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
