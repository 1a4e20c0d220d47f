/* Preloaded into kvond by the tests to make the searched file misbehave at
 * the system-call boundary. Only descriptors 3 and up are touched, so the
 * console and the error output stay real. Set by the test, never by kvond:
 *
 *   KVT_READ_MAX=n       each read returns at most n bytes
 *   KVT_FAIL_READ=n      the n-th read fails with EIO
 *   KVT_FAIL_WRITES=a,b  the a-th, b-th ... write fails
 *   KVT_FAIL_WRITE_AT=p  every write at file offset p fails
 *   KVT_WRITE_ZERO=1     a failing write returns 0 instead of EIO
 *   KVT_FAIL_CLOSE=1     close releases the descriptor but reports EIO
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long nReads, nWrites;

static long EnvLong(const char* name, long dflt) {
    const char* v = getenv(name);
    return v && *v ? strtol(v, NULL, 10) : dflt;
}

static int InList(const char* list, long n) {
    if (!list) return 0;
    while (*list) {
        char* end;
        const long v = strtol(list, &end, 10);
        if (end == list) return 0;
        if (v == n) return 1;
        list = *end == ',' ? end + 1 : end;
    }
    return 0;
}

ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "read");
    if (fd >= 3) {
        ++nReads;
        if (nReads == EnvLong("KVT_FAIL_READ", 0)) {
            errno = EIO;
            return -1;
        }
        const long max = EnvLong("KVT_READ_MAX", 0);
        if (max > 0 && count > (size_t)max) count = (size_t)max;
    }
    return real(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "write");
    if (fd >= 3) {
        ++nWrites;
        int fail = InList(getenv("KVT_FAIL_WRITES"), nWrites);
        const long at = EnvLong("KVT_FAIL_WRITE_AT", -1);
        if (at >= 0 && lseek(fd, 0, SEEK_CUR) == (off_t)at) fail = 1;
        if (fail) {
            if (EnvLong("KVT_WRITE_ZERO", 0)) return 0;
            errno = EIO;
            return -1;
        }
    }
    return real(fd, buf, count);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "close");
    const int rc = real(fd);
    if (fd >= 3 && rc == 0 && EnvLong("KVT_FAIL_CLOSE", 0)) {
        errno = EIO;
        return -1;
    }
    return rc;
}
