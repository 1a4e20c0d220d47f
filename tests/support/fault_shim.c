/* Preloaded into kvond by the tests to make the searched file, or what
 * happens around it, misbehave at the system-call boundary. Only descriptors
 * 3 and up are touched, so the console and the error output stay real. Set
 * by the test, never by kvond:
 *
 *   KVT_READ_MAX=n        each read returns at most n bytes
 *   KVT_READ_DELAY_US=n   each sequential read takes n microseconds more,
 *                         as from a slow device
 *   KVT_FAIL_READ=n       the n-th sequential read fails with EIO
 *   KVT_FAIL_READ_AT=p    every read, positioned or not, that would cover
 *                         file offset p fails with EIO, and in a mapping its
 *                         page faults as a page whose read failed does
 *   KVT_FAIL_WRITE_AT=p[:k],...   file offset p takes no write (only the
 *                         first k writes that cover it, with :k): a write
 *                         that starts there fails, one that spans it stops
 *                         short
 *   KVT_WRITE_WHOLE=1     ... and one that spans it fails whole, as a
 *                         write over a region another process locked does
 *   KVT_WRITE_ZERO=1      a failing write returns 0 instead of EIO
 *   KVT_FAIL_FILL_AT=p    in a writable mapping of the file, a store to the
 *                         page that holds offset p faults as a page the
 *                         device cannot take does (SIGBUS); reading it works
 *   KVT_REFUSE_MAP=1      a writable mapping of the file is refused, as by
 *                         a file system that cannot map
 *   KVT_REFUSE_MAPS=a,b   ... only the a-th, b-th ... of them, with ENOMEM
 *   KVT_LOG_MAPS=path     the offset of each writable mapping made is
 *                         appended to path, a line each
 *   KVT_REGROW_AFTER_SHORT_WRITE=c   right after a write that stopped short,
 *                         another process cuts the file to nothing and
 *                         writes it anew, as long as before, all bytes c
 *   KVT_SEEK_DATA_ERRNO=e  every lseek with SEEK_DATA or SEEK_HOLE fails
 *                         with errno e, as on a system or device without them
 *   KVT_REFUSE_READ_MAP=1   a read-only mapping of the file is refused
 *   KVT_NO_DONTCACHE=1    a read that asks the kernel to drop the pages it
 *                         brings in fails with EOPNOTSUPP, as on a kernel
 *                         or file system without RWF_DONTCACHE
 *   KVT_FAIL_FSTAT=n      the n-th fstat, of any descriptor, fails with EIO
 *   KVT_RAISE_AT_MAP=sig  the process gets signal sig at the first writable
 *                         mapping of the file, right before the first mask
 *   KVT_FAULT_AT_MAP=segv|abort   ... or the process faults there as a bug
 *                         of its own would: a store to an address nothing
 *                         is mapped at, or abort()
 *   KVT_RAISE_AFTER_READ=sig:n   ... or right after the n-th sequential
 *                         read of it returns
 *   KVT_RAISE_AT_PREAD=sig:p   ... or at the first positioned read that
 *                         covers file offset p, on the thread that reads
 *   KVT_SLOW_READ_AT=p:us   the first positioned read that covers file
 *                         offset p takes us microseconds more, on the thread
 *                         that reads: a thread the system holds back
 *   KVT_LOG_SYNC=path     a line "sync" is appended to path at each
 *                         fdatasync of the file
 *   KVT_FAIL_CHECK_AT=p   reading file offset p back fails: a positioned
 *                         read of at most 16384 bytes that covers it fails
 *                         with EIO, and in a writable mapping its page
 *                         faults
 *   KVT_GONE_AT=p         in a writable mapping, the page that holds file
 *                         offset p faults as a page past the file's end
 *                         does, until a positioned read of at most 16384
 *                         bytes covers p, which finds its bytes and puts
 *                         the page back: the file was cut and written back
 *                         as it was right before that read
 *   KVT_TRUNCATE_AFTER_CHECK=n   ... and right after that read, another
 *                         process cuts the file to n bytes
 *   KVT_TRUNCATE_AFTER_MAP=n    after the first read-only mapping of the
 *                         file, another process cuts it to n bytes
 *   KVT_POKE_AT=p:c       another process writes byte c at offset p right
 *                         before each write and writable mapping of the file
 *   KVT_TRUNCATE_BEFORE_WRITE=n   ... or cuts the file to n bytes right
 *                         before the first of them
 *   KVT_FAIL_THREADS=a,b  the a-th, b-th ... thread start fails with EAGAIN
 *   KVT_LOG_THREADS=path  a line "thread" is appended to path at each thread
 *                         the system starts
 *   KVT_LOG_CONSOLE=path  the size of each write to descriptor 1 is appended
 *                         to path, a line each
 *   KVT_LOG_READS=path    the offset and size of each sequential read of a
 *                         regular file of 1 MiB or more are appended to path,
 *                         a line each
 *   KVT_FAIL_CLOSE=1      close releases the descriptor but reports EIO
 *   KVT_FAIL_FDATASYNC=1  fdatasync reports EIO
 *   KVT_LOG_WRITE_BEHIND=path   a line "behind" is appended to path at each
 *                         sync_file_range of the file, "sync" at each
 *                         fdatasync
 *   KVT_FAIL_WRITE_BEHIND=1   sync_file_range reports EIO and starts nothing
 *   KVT_SLOW_WRITE_BEHIND_US=n   ... or takes n microseconds more, as on a
 *                         device slow to take the write-back
 *   KVT_TRUNCATE_AFTER_READ=n   after the first read that returns data,
 *                               another process cuts the file to n bytes
 *   KVT_REWRITE_AFTER_READ=s    ... or writes s over its first bytes
 *   KVT_READ_AHEAD_OF=n:d:len   right after the n-th sequential read,
 *                         another reader reads len bytes of the file from d
 *                         bytes past where that read ended, through a
 *                         descriptor of its own
 *   KVT_LOG_DROPS=path    each stretch of the file that the process asks
 *                         the kernel to drop from its cache (fadvise
 *                         DONTNEED) is appended to path, "offset length"
 *   KVT_LOG_IO=path       at a normal exit, the bytes the process had the
 *                         device read for it (read_bytes of /proc/self/io)
 *                         are appended to path, a line
 */
#define _GNU_SOURCE
/* Both pread and pread64 are defined here, by their own names. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long nReads, nThreads, nFstats, nWritableMaps;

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

static void* Real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

static ssize_t (*RealPwrite(void))(int, const void*, size_t, off_t) {
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real) *(void**)&real = Real("pwrite");
    return real;
}

/* What another process does to the file once kvond has read from it. */
static void AfterRead(int fd) {
    static int done;
    if (done) return;
    done = 1;
    const long cut = EnvLong("KVT_TRUNCATE_AFTER_READ", -1);
    if (cut >= 0 && ftruncate(fd, cut) != 0) abort();
    const char* text = getenv("KVT_REWRITE_AFTER_READ");
    if (text && RealPwrite()(fd, text, strlen(text), 0) != (ssize_t)strlen(text)) abort();
}

/* True when a read of count bytes at off would cover KVT_FAIL_READ_AT. */
static int CoversBadPlace(size_t count, off_t off) {
    const long at = EnvLong("KVT_FAIL_READ_AT", -1);
    return at >= 0 && off <= at && at < off + (off_t)count;
}

static size_t Capped(size_t count) {
    const long max = EnvLong("KVT_READ_MAX", 0);
    return max > 0 && count > (size_t)max ? (size_t)max : count;
}

static void LogLine(const char* name, const char* line);

/* KVT_READ_AHEAD_OF's reader, after the n-th sequential read of fd. */
static void ReadAheadOf(int fd, long n) {
    const char* set = getenv("KVT_READ_AHEAD_OF");
    long when, ahead, len;
    if (!set || sscanf(set, "%ld:%ld:%ld", &when, &ahead, &len) != 3 || when != n) return;
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) *(void**)&real = Real("pread");
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int other = open(path, O_RDONLY | O_CLOEXEC);
    static char block[1 << 16];
    const off_t from = lseek(fd, 0, SEEK_CUR) + ahead;
    for (off_t at = from; other >= 0 && at < from + len; at += (off_t)sizeof block)
        if (real(other, block, sizeof block, at) <= 0) break;
    if (other >= 0) close(other);
}

/* KVT_LOG_IO's line, at a normal exit. */
__attribute__((destructor)) static void LogIo(void) {
    if (!getenv("KVT_LOG_IO")) return;
    FILE* io = fopen("/proc/self/io", "r");
    char line[128];
    while (io && fgets(line, sizeof line, io))
        if (strncmp(line, "read_bytes:", 11) == 0) LogLine("KVT_LOG_IO", line + 12);
    if (io) fclose(io);
}

ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) *(void**)&real = Real("read");
    if (fd < 3) return real(fd, buf, count);
    if (++nReads == EnvLong("KVT_FAIL_READ", 0) || CoversBadPlace(count, lseek(fd, 0, SEEK_CUR))) {
        errno = EIO;
        return -1;
    }
    const long delay = EnvLong("KVT_READ_DELAY_US", 0);
    if (delay > 0) usleep((useconds_t)delay);
    const off_t from = getenv("KVT_LOG_READS") ? lseek(fd, 0, SEEK_CUR) : -1;
    const ssize_t got = real(fd, buf, Capped(count));
    /* statx, which nothing here wraps: a C library before 2.33 exports no
     * fstat to look up. */
    struct statx st;
    if (got > 0 && from >= 0 && statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE, &st) == 0 &&
        S_ISREG(st.stx_mode) && st.stx_size >= (1 << 20)) {
        char line[48];
        snprintf(line, sizeof line, "%lld %lld\n", (long long)from, (long long)got);
        LogLine("KVT_LOG_READS", line);
    }
    if (got > 0) AfterRead(fd);
    ReadAheadOf(fd, nReads);
    const char* raise_at = getenv("KVT_RAISE_AFTER_READ");
    if (raise_at && strchr(raise_at, ':') && strtol(strchr(raise_at, ':') + 1, NULL, 10) == nReads)
        raise((int)strtol(raise_at, NULL, 10));
    return got;
}

/* The page of KVT_GONE_AT in the writable mapping that took it, at file
 * offset lGonePage, until a read of the file puts it back. */
static char* pGonePage;
static off_t lGonePage;
static int nGoneProt, bGoneBack;

/* Puts the page of KVT_GONE_AT back where a read of count bytes at off, a
 * read back of a few bytes, covers it; whether it did. */
static int GoneBack(int fd, size_t count, off_t off) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (!real) *(void**)&real = Real("mmap");
    const long at = EnvLong("KVT_GONE_AT", -1);
    if (!pGonePage || count > 16384 || at < off || at >= off + (off_t)count) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (real(pGonePage, (size_t)page, nGoneProt, MAP_SHARED | MAP_FIXED, fd, lGonePage) !=
        pGonePage)
        abort();
    pGonePage = NULL;
    bGoneBack = 1;
    return 1;
}

ssize_t pread(int fd, void* buf, size_t count, off_t off) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) *(void**)&real = Real("pread");
    if (fd < 3) return real(fd, buf, count, off);
    const char* raise_at = getenv("KVT_RAISE_AT_PREAD");
    static int raised;
    if (raise_at && strchr(raise_at, ':')) {
        const long at = strtol(strchr(raise_at, ':') + 1, NULL, 10);
        if (off <= at && at < off + (off_t)count &&
            !__atomic_exchange_n(&raised, 1, __ATOMIC_SEQ_CST))
            raise((int)strtol(raise_at, NULL, 10));
    }
    const char* slow = getenv("KVT_SLOW_READ_AT");
    static int slowed;
    if (slow && strchr(slow, ':')) {
        const long at = strtol(slow, NULL, 10);
        if (off <= at && at < off + (off_t)count &&
            !__atomic_exchange_n(&slowed, 1, __ATOMIC_SEQ_CST))
            usleep((useconds_t)strtol(strchr(slow, ':') + 1, NULL, 10));
    }
    const long check = EnvLong("KVT_FAIL_CHECK_AT", -1);
    if (CoversBadPlace(count, off) ||
        (check >= 0 && count <= 16384 && off <= check && check < off + (off_t)count)) {
        errno = EIO;
        return -1;
    }
    const int back = GoneBack(fd, count, off);
    const ssize_t got = real(fd, buf, Capped(count), off);
    const long cut = EnvLong("KVT_TRUNCATE_AFTER_CHECK", -1);
    if (back && cut >= 0 && ftruncate(fd, cut) != 0) abort();
    return got;
}
ssize_t pread64(int fd, void* buf, size_t count, off_t off) {
    return pread(fd, buf, count, off);
}

/* What another process does to the file right before kvond writes to it. */
static void BeforeWrite(int fd) {
    static int cut;
    const long n = EnvLong("KVT_TRUNCATE_BEFORE_WRITE", -1);
    if (n >= 0 && !cut) {
        cut = 1;
        if (ftruncate(fd, n) != 0) abort();
    }
    const char* poke = getenv("KVT_POKE_AT");
    if (poke && strchr(poke, ':')) {
        const off_t at = strtol(poke, NULL, 10);
        const char c = strchr(poke, ':')[1];
        if (RealPwrite()(fd, &c, 1, at) != 1) abort();
    }
}

/* The places of KVT_FAIL_WRITE_AT and how many more writes each refuses
 * (-1: all). */
#define MAX_PLACES 16
static long aPlace[MAX_PLACES], aLeft[MAX_PLACES];
static int nPlaces = -1;

static void ReadPlaces(void) {
    nPlaces = 0;
    const char* list = getenv("KVT_FAIL_WRITE_AT");
    while (list && *list && nPlaces < MAX_PLACES) {
        char* end;
        aPlace[nPlaces] = strtol(list, &end, 10);
        aLeft[nPlaces] = *end == ':' ? strtol(end + 1, &end, 10) : -1;
        ++nPlaces;
        list = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
}

/* Decides the fate of a write of count bytes at off: -1 to fail it, or how
 * many bytes may be written. */
static ssize_t WriteFate(size_t count, off_t off) {
    if (nPlaces < 0) ReadPlaces();
    ssize_t fate = (ssize_t)count;
    for (int i = 0; i < nPlaces; ++i) {
        const long at = aPlace[i];
        if (aLeft[i] == 0 || at < off || at >= off + (off_t)count) continue;
        if (aLeft[i] > 0) --aLeft[i];
        const ssize_t here = at == off || EnvLong("KVT_WRITE_WHOLE", 0) ? -1 : at - off;
        if (here < fate) fate = here;
    }
    return fate;
}

static ssize_t Failed(void) {
    if (EnvLong("KVT_WRITE_ZERO", 0)) return 0;
    errno = EIO;
    return -1;
}

/* Appends line to the file that variable name gives, if it is set. */
static void LogLine(const char* name, const char* line) {
    const char* path = getenv(name);
    if (!path) return;
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) *(void**)&real = Real("write");
    const int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const ssize_t n = (ssize_t)strlen(line);
    if (log < 0 || real(log, line, (size_t)n) != n) abort();
    close(log);
}

static void LogConsole(size_t count) {
    char line[32];
    snprintf(line, sizeof line, "%zu\n", count);
    LogLine("KVT_LOG_CONSOLE", line);
}

/* Another process cuts the file to nothing and writes it anew with other
 * bytes, as long as it was. */
static void Regrow(int fd) {
    const char* c = getenv("KVT_REGROW_AFTER_SHORT_WRITE");
    if (!c || !*c) return;
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || ftruncate(fd, 0) != 0) abort();
    char block[4096];
    memset(block, *c, sizeof block);
    for (off_t at = 0; at < size; at += (off_t)sizeof block) {
        const size_t k = size - at < (off_t)sizeof block ? (size_t)(size - at) : sizeof block;
        if (RealPwrite()(fd, block, k, at) != (ssize_t)k) abort();
    }
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) *(void**)&real = Real("write");
    if (fd == 1) LogConsole(count);
    if (fd < 3) return real(fd, buf, count);
    BeforeWrite(fd);
    const ssize_t fate = WriteFate(count, lseek(fd, 0, SEEK_CUR));
    return fate < 0 ? Failed() : real(fd, buf, (size_t)fate);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t off) {
    if (fd < 3) return RealPwrite()(fd, buf, count, off);
    BeforeWrite(fd);
    const ssize_t fate = WriteFate(count, off);
    if (fate < 0) return Failed();
    const ssize_t put = RealPwrite()(fd, buf, (size_t)fate, off);
    if (put >= 0 && (size_t)put < count) Regrow(fd);
    return put;
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t off) {
    return pwrite(fd, buf, count, off);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) *(void**)&real = Real("fdatasync");
    if (fd >= 3) LogLine("KVT_LOG_SYNC", "sync\n");
    if (fd >= 3) LogLine("KVT_LOG_WRITE_BEHIND", "sync\n");
    if (fd >= 3 && EnvLong("KVT_FAIL_FDATASYNC", 0)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int sync_file_range(int fd, off64_t off, off64_t n, unsigned int flags) {
    static int (*real)(int, off64_t, off64_t, unsigned int);
    if (!real) *(void**)&real = Real("sync_file_range");
    LogLine("KVT_LOG_WRITE_BEHIND", "behind\n");
    if (EnvLong("KVT_FAIL_WRITE_BEHIND", 0)) {
        errno = EIO;
        return -1;
    }
    const long slow = EnvLong("KVT_SLOW_WRITE_BEHIND_US", 0);
    if (slow > 0) usleep((useconds_t)slow);
    return real(fd, off, n, flags);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) *(void**)&real = Real("close");
    const int rc = real(fd);
    if (fd >= 3 && rc == 0 && EnvLong("KVT_FAIL_CLOSE", 0)) {
        errno = EIO;
        return -1;
    }
    return rc;
}

/* The page of KVT_FAIL_FILL_AT in the latest writable mapping. A store
 * there faults with SIGSEGV, since the page is read-only; it is handed on to
 * the process's own SIGBUS handler as the fault of a page the device could
 * not take, with the same address. */
static char* pFillPage;

static void OnStoreFault(int sig, siginfo_t* si, void* ctx) {
    const long page = sysconf(_SC_PAGESIZE);
    char* a = (char*)si->si_addr;
    struct sigaction bus;
    if (si->si_code == SEGV_ACCERR && pFillPage && a >= pFillPage && a < pFillPage + page &&
        sigaction(SIGBUS, NULL, &bus) == 0 && (bus.sa_flags & SA_SIGINFO)) {
        siginfo_t b = *si;
        b.si_signo = SIGBUS;
        b.si_code = BUS_ADRERR;
        bus.sa_sigaction(SIGBUS, &b, ctx);
    }
    /* Not that page, or the handler returned: the fault repeats, and ends
     * the process. */
    signal(sig, SIG_DFL);
}

static void RefuseFill(char* p, size_t len, off_t off) {
    const long at = EnvLong("KVT_FAIL_FILL_AT", -1);
    if (at < off || at >= off + (off_t)len) return;
    const long page = sysconf(_SC_PAGESIZE);
    pFillPage = p + (at - off) / page * page;
    if (mprotect(pFillPage, (size_t)page, PROT_READ) != 0) abort();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnStoreFault;
    /* The process's handler leaves by a jump that keeps the mask. */
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, NULL);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (!real) *(void**)&real = Real("mmap");
    if (fd < 3) return real(addr, len, prot, flags, fd, off);
    if (!(prot & PROT_WRITE) && EnvLong("KVT_REFUSE_READ_MAP", 0)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if ((prot & PROT_WRITE) && EnvLong("KVT_REFUSE_MAP", 0)) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    if (prot & PROT_WRITE) {
        const long nth = ++nWritableMaps;
        const long sig = EnvLong("KVT_RAISE_AT_MAP", 0);
        if (sig > 0 && nth == 1) raise((int)sig);
        const char* fault = getenv("KVT_FAULT_AT_MAP");
        if (fault && nth == 1 && strcmp(fault, "abort") == 0) abort();
        if (fault && nth == 1 && strcmp(fault, "segv") == 0) {
            /* The lowest page is never mapped. */
            static volatile uintptr_t bad = 16;
            *(volatile int*)bad = 1;
        }
        if (InList(getenv("KVT_REFUSE_MAPS"), nth)) {
            errno = ENOMEM;
            return MAP_FAILED;
        }
    }
    char* p = real(addr, len, prot, flags, fd, off);
    if ((prot & PROT_WRITE) && p != MAP_FAILED) {
        RefuseFill(p, len, off);
        char line[32];
        snprintf(line, sizeof line, "%lld\n", (long long)off);
        LogLine("KVT_LOG_MAPS", line);
    }
    static int cut;
    const long n = EnvLong("KVT_TRUNCATE_AFTER_MAP", -1);
    if (!(prot & PROT_WRITE) && n >= 0 && !cut && p != MAP_FAILED) {
        cut = 1;
        if (ftruncate(fd, n) != 0) abort();
    }
    long check = EnvLong("KVT_FAIL_READ_AT", -1);
    int gone = 0;
    if (prot & PROT_WRITE) {
        BeforeWrite(fd);
        if (check < 0) check = EnvLong("KVT_FAIL_CHECK_AT", -1);
        if (check < 0 && !bGoneBack) {
            check = EnvLong("KVT_GONE_AT", -1);
            gone = check >= 0;
        }
    }
    if (p == MAP_FAILED || check < off || check >= off + (off_t)len) return p;
    /* The page is put back as one of an empty file: touched, it faults
     * with SIGBUS, while the file itself is as long as before. */
    const long page = sysconf(_SC_PAGESIZE);
    const int empty = memfd_create("kvt-bad-page", 0);
    char* bad = p + (check - off) / page * page;
    if (empty < 0 || real(bad, (size_t)page, prot, MAP_SHARED | MAP_FIXED, empty, 0) != bad)
        abort();
    close(empty);
    if (gone) {
        pGonePage = bad;
        lGonePage = off + (bad - p);
        nGoneProt = prot;
    }
    return p;
}
void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    return mmap(addr, len, prot, flags, fd, off);
}

static ssize_t Preadv2(const char* name, int fd, const struct iovec* iov, int n, off_t off,
                       int flags) {
    ssize_t (*real)(int, const struct iovec*, int, off_t, int);
    *(void**)&real = Real(name);
    if (fd >= 3 && (flags & 0x80) && EnvLong("KVT_NO_DONTCACHE", 0)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(fd, iov, n, off, flags);
}
ssize_t preadv2(int fd, const struct iovec* iov, int n, off_t off, int flags) {
    return Preadv2("preadv2", fd, iov, n, off, flags);
}
ssize_t preadv64v2(int fd, const struct iovec* iov, int n, off_t off, int flags) {
    return Preadv2("preadv64v2", fd, iov, n, off, flags);
}

off_t lseek(int fd, off_t off, int whence) {
    static off_t (*real)(int, off_t, int);
    if (!real) *(void**)&real = Real("lseek");
    const long e = EnvLong("KVT_SEEK_DATA_ERRNO", 0);
    if (fd >= 3 && e > 0 && (whence == SEEK_DATA || whence == SEEK_HOLE)) {
        errno = (int)e;
        return -1;
    }
    return real(fd, off, whence);
}
off_t lseek64(int fd, off_t off, int whence) {
    return lseek(fd, off, whence);
}

static int FailFstat(void) {
    if (__atomic_add_fetch(&nFstats, 1, __ATOMIC_SEQ_CST) != EnvLong("KVT_FAIL_FSTAT", 0)) return 0;
    errno = EIO;
    return 1;
}

int fstat(int fd, struct stat* st) {
    static int (*real)(int, struct stat*);
    if (!real) *(void**)&real = Real("fstat");
    return FailFstat() ? -1 : real(fd, st);
}
int fstat64(int fd, struct stat64* st) {
    static int (*real)(int, struct stat64*);
    if (!real) *(void**)&real = Real("fstat64");
    return FailFstat() ? -1 : real(fd, st);
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real) *(void**)&real = Real("pthread_create");
    if (InList(getenv("KVT_FAIL_THREADS"), __atomic_add_fetch(&nThreads, 1, __ATOMIC_SEQ_CST)))
        return EAGAIN;
    const int rc = real(t, attr, fn, arg);
    if (rc == 0) LogLine("KVT_LOG_THREADS", "thread\n");
    return rc;
}

/* KVT_LOG_DROPS's line for an fadvise of fd. */
static void LogDrop(int fd, off_t off, off_t len, int advice) {
    if (fd < 3 || advice != POSIX_FADV_DONTNEED) return;
    char line[64];
    snprintf(line, sizeof line, "%lld %lld\n", (long long)off, (long long)len);
    LogLine("KVT_LOG_DROPS", line);
}
int posix_fadvise(int fd, off_t off, off_t len, int advice) {
    static int (*real)(int, off_t, off_t, int);
    if (!real) *(void**)&real = Real("posix_fadvise");
    LogDrop(fd, off, len, advice);
    return real(fd, off, len, advice);
}
int posix_fadvise64(int fd, off_t off, off_t len, int advice) {
    static int (*real)(int, off_t, off_t, int);
    if (!real) *(void**)&real = Real("posix_fadvise64");
    LogDrop(fd, off, len, advice);
    return real(fd, off, len, advice);
}
