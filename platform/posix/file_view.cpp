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

bool CFileView::MapForReading(std::int64_t lOffset, std::size_t nBytes, long* pnFaults) {
    Unmap();
    InstallBusHandler();
    const auto Faults = [] {
        rusage r{};
        ::getrusage(RUSAGE_THREAD, &r);
        return r.ru_minflt + r.ru_majflt;
    };
    const long nBefore = Faults();
    void* p = ::mmap(nullptr, nBytes, PROT_READ, MAP_SHARED | MAP_POPULATE, m_file.m_hFile,
                     static_cast<off_t>(lOffset));
    *pnFaults = Faults() - nBefore;
    return Keep(p == MAP_FAILED ? nullptr : p, lOffset, nBytes);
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
