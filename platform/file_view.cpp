#include "platform/file_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/file_view_system.h"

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
    if (a.nStored > 0) m_file.m_bWritten = true; // flushed by the sync
    return Outcome{a.check, a.nStored};
}

bool CFileView::Keep(void* p, std::int64_t lOffset, std::size_t nBytes) {
    if (p == nullptr) return false;
    m_p = static_cast<unsigned char*>(p);
    m_lOffset = lOffset;
    m_nBytes = nBytes;
    return true;
}

bool CFileView::Guarded(void (*pfn)(void*), void* pArg) const {
    return GuardedCall(m_p, m_p + m_nBytes, pfn, pArg);
}
