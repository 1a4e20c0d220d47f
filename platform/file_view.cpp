#include "platform/file_view.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/file_view_system.h"

thread_local constinit Guard* tGuard = nullptr;

// The fence keeps the compiler from moving the accesses of the view out of
// the stretch where the guard is armed: it knows memcmp and memset too well.
void Arm(Guard* g) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuard = g;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

namespace {

// What one guarded access of a view does. What it writes is volatile: a
// fault ends it between two stores, and the caller reads them after.
struct Access {
    unsigned char* p;
    const unsigned char* pSeen; // compared first
    std::size_t n;
    unsigned char c;
    volatile CFileView::Compare check;
    volatile std::size_t nStored;
};

void CheckThenFill(void* pAccess) {
    Access& a = *static_cast<Access*>(pAccess);
    a.check = std::memcmp(a.p, a.pSeen, a.n) == 0 ? CFileView::same : CFileView::differ;
    if (a.check != CFileView::same) return;
    // A page at a time, so that a fault tells how far the stores got.
    const std::size_t nPage = PageSize(); // a power of two
    while (a.nStored < a.n) {
        const std::size_t nInPage =
            nPage - (reinterpret_cast<std::uintptr_t>(a.p + a.nStored) & (nPage - 1));
        const std::size_t k = std::min(a.n - a.nStored, nInPage);
        std::memset(a.p + a.nStored, a.c, k);
        a.nStored = a.nStored + k;
    }
}

} // namespace

CFileView::Outcome CFileView::CheckAndFill(std::int64_t lPos, const unsigned char* pSeen,
                                           std::size_t n, unsigned char c) {
    Access a{m_p + (lPos - m_lOffset), pSeen, n, c, fault, 0};
    GuardedCall(m_p, m_p + m_nBytes, CheckThenFill, &a);
    if (a.nStored > 0) m_bStored = m_file.m_bWritten = true; // flushed by the sync
    return Outcome{a.check, a.nStored};
}

bool CFileView::Keep(void* p, std::int64_t lOffset, std::size_t nBytes) {
    if (p == nullptr) return false;
    m_p = static_cast<unsigned char*>(p);
    m_lOffset = lOffset;
    m_nBytes = nBytes;
    m_bStored = false;
    m_file.m_pView = this;
    return true;
}

bool CFileView::FlushStores() {
    if (!m_bStored) return true;
    m_bStored = false;
    return FlushViewStores(m_p, m_nBytes);
}

void CFileView::Unmap() {
    if (m_p == nullptr) return;
    // A flush that fails is the file's to report, at its sync.
    if (!FlushStores()) m_file.m_bViewFlushFailed = true;
    if (m_file.m_pView == this) m_file.m_pView = nullptr;
    UnmapSystem();
    m_p = nullptr;
    m_nBytes = 0;
}

bool CFileView::Guarded(void (*pfn)(void*), void* pArg) const {
    return GuardedCall(m_p, m_p + m_nBytes, pfn, pArg);
}
