#include "platform/file_view.h"
#include "platform/file_view_system.h"
#include "platform/posix/held_signal.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void OnBusError(int sig, siginfo_t* si, void*) {
    Guard* g = tGuard;
    // The mask is not saved by sigsetjmp nor changed here (SA_NODEFER):
    // the jump costs no system call and leaves SIGBUS open for the next one.
    if (g != nullptr && si->si_code > 0 && g->Holds(si->si_addr)) siglongjmp(g->env, 1);
    // Not a page of a view: the default action, unless masking holds a
    // signal another process sent. A fault repeats when the handler returns;
    // a signal sent is sent again.
    if (HoldSentSignal(sig, si)) return;
    std::signal(SIGBUS, SIG_DFL);
    if (si->si_code <= 0) std::raise(sig);
}

void InstallBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnBusError;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, nullptr);
    });
}

#ifdef MADV_POPULATE_READ
// Whether the page cache holds the pages of the mapping [p, p + n): asking
// costs no read.
bool Cached(const unsigned char* p, std::size_t n) {
    const std::size_t P = PageSize();
    unsigned char resident[64];
    for (std::size_t at = 0; at < n; at += sizeof resident * P) {
        const std::size_t nAsk = std::min(n - at, sizeof resident * P);
        if (::mincore(const_cast<unsigned char*>(p) + at, nAsk, resident) != 0) return false;
        for (std::size_t i = 0; i < (nAsk + P - 1) / P; ++i)
            if ((resident[i] & 1) == 0) return false;
    }
    return true;
}

// The page faults this thread has taken, those that bring pages in for a
// mapping included.
long ThreadFaults() {
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt + r.ru_majflt;
}

// Whether each 2 MiB of the fresh mapping [p, p + n) is one large page of
// the cache: then the fault that brings in its first page maps the whole of
// it, and its middle needs none. A page of a large page is cached with all
// the others; the first and the middle page are asked, since bringing in
// a page the cache does not hold would read it. A file shorter now
// answers no.
bool InLargePages(unsigned char* p, std::size_t n) {
    constexpr std::size_t LARGE = 2 << 20;
    const std::size_t P = PageSize();
    if (n == 0 || n % LARGE != 0) return false;
    for (std::size_t at = 0; at < n; at += LARGE)
        if (!Cached(p + at, P) || !Cached(p + at + LARGE / 2, P)) return false;
    const long nBefore = ThreadFaults();
    for (std::size_t at = 0; at < n; at += LARGE)
        if (::madvise(p + at, P, MADV_POPULATE_READ) != 0 ||
            ::madvise(p + at + LARGE / 2, P, MADV_POPULATE_READ) != 0)
            return false;
    return ThreadFaults() - nBefore == static_cast<long>(n / LARGE);
}
#endif

} // namespace

bool GuardedCall(const unsigned char* pLow, const unsigned char* pHigh, void (*pfn)(void*),
                 void* pArg) {
    Guard g; // not zeroed: sigsetjmp fills what it needs
    g.pLow = pLow;
    g.pHigh = pHigh;
    volatile bool bDone = false;
    if (sigsetjmp(g.env, 0) == 0) {
        Arm(&g);
        pfn(pArg);
        bDone = true;
    }
    Arm(nullptr);
    if (!bDone) {
        // After a fault only: a runtime that wraps the handler (a
        // sanitizer's) may have blocked SIGBUS around it, and the jump out
        // keeps that mask; a fault with it blocked would end the process.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    }
    return bDone;
}

bool FlushViewStores(void*, std::size_t) {
    // A shared mapping's pages are the page cache's: the file's sync writes
    // them.
    return true;
}

std::size_t PageSize() {
    static const std::size_t n = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return n;
}

bool CFileView::Map(std::int64_t lOffset, std::size_t nBytes) {
    Unmap();
    InstallBusHandler();
    void* p = ::mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_file.m_hFile,
                     static_cast<off_t>(lOffset));
    return Keep(p == MAP_FAILED ? nullptr : p, lOffset, nBytes);
}

bool CFileView::MapForReading(std::int64_t lOffset, std::size_t nBytes, std::int64_t lLarge) {
    Unmap();
    InstallBusHandler();
#ifdef MADV_POPULATE_READ
    void* p =
        ::mmap(nullptr, nBytes, PROT_READ, MAP_SHARED, m_file.m_hFile, static_cast<off_t>(lOffset));
    if (p == MAP_FAILED) return false;
    auto* const pBytes = static_cast<unsigned char*>(p);
    const auto nSkip = static_cast<std::size_t>(lLarge - lOffset);
    if (!Cached(pBytes, nSkip) || !InLargePages(pBytes + nSkip, nBytes - nSkip)) {
        ::munmap(p, nBytes);
        return false;
    }
    return Keep(p, lOffset, nBytes);
#else
    // Where pages cannot be brought in without touching them, nothing
    // tells their size without a fault per page.
    (void)lOffset;
    (void)nBytes;
    (void)lLarge;
    return false;
#endif
}

void CFileView::WriteBehind(std::int64_t lFrom, std::int64_t lTo) {
    // The write-back of a page that the process maps interrupts every
    // processor that runs one of its threads, a page at a time; letting go
    // of the pages first does so once. A shared mapping's stores are the
    // page cache's, and stay.
    const auto P = static_cast<std::int64_t>(PageSize());
    const std::int64_t lLow = std::max(lFrom / P * P, m_lOffset);
    const std::int64_t lHigh =
        std::min((lTo + P - 1) / P * P, m_lOffset + static_cast<std::int64_t>(m_nBytes));
    if (m_p != nullptr && lLow < lHigh)
        ::madvise(m_p + (lLow - m_lOffset), static_cast<std::size_t>(lHigh - lLow), MADV_DONTNEED);
    // Without a wait, a failed write-back stays recorded for the file, and
    // its sync reports it.
    ::sync_file_range(static_cast<int>(m_file.m_hFile), static_cast<off_t>(lFrom),
                      static_cast<off_t>(lTo - lFrom), SYNC_FILE_RANGE_WRITE);
}

void CFileView::UnmapSystem() {
    ::munmap(m_p, m_nBytes);
}
