#include "platform/file_view.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/file_view_system.h"

thread_local constinit Guard* tGuard = nullptr;

// The fence keeps the compiler from moving the accesses of the view out of
// the stretch where the guard is armed: it knows memcmp too well.
void Arm(Guard* g) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuard = g;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Bytes are compared and replaced through a copy in memory order, so the
// machine's byte order plays no part.
using Word = std::uintptr_t;
constexpr std::size_t WORD = FILL_WORD;

bool FillWord(unsigned char* pWord, std::size_t from, std::size_t to, const unsigned char* pSeen,
              unsigned char c) {
    std::atomic_ref<Word> word(*reinterpret_cast<Word*>(pWord));
    if (from == 0 && to == WORD) {
        // All the word's bytes are the occurrence's: one swap, no retry.
        Word seen, stars;
        std::memcpy(&seen, pSeen, WORD);
        std::memset(&stars, c, WORD);
        return word.compare_exchange_strong(seen, stars, std::memory_order_relaxed);
    }
    Word now = word.load(std::memory_order_relaxed);
    for (;;) {
        unsigned char bytes[WORD];
        std::memcpy(bytes, &now, WORD);
        if (std::memcmp(bytes + from, pSeen, to - from) != 0) return false;
        std::memset(bytes + from, c, to - from);
        Word next;
        std::memcpy(&next, bytes, WORD);
        if (word.compare_exchange_weak(now, next, std::memory_order_relaxed)) return true;
    }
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

// The check is made twice: over the whole occurrence first, so that one
// changed anywhere gets no asterisk at all, and then by each store itself.
// A plain store after a check could land, after a pause of this thread, in
// bytes that another process has meanwhile cut away and written anew; a
// swap that compares finds them.
void CheckThenFill(void* pAccess) {
    Access& a = *static_cast<Access*>(pAccess);
    a.check = std::memcmp(a.p, a.pSeen, a.n) == 0 ? CFileView::same : CFileView::differ;
    if (a.check != CFileView::same) return;
    // A word at a time, in order, so that a fault tells how far the stores
    // got.
    while (a.nStored < a.n) {
        unsigned char* const pAt = a.p + a.nStored;
        const std::size_t from = reinterpret_cast<std::uintptr_t>(pAt) & (FILL_WORD - 1);
        const std::size_t to = std::min(FILL_WORD, from + (a.n - a.nStored));
        if (!FillWord(pAt - from, from, to, a.pSeen + a.nStored, a.c)) return;
        a.nStored = a.nStored + (to - from);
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

bool CFile::ViewsFlushed() {
    const bool bFailed = (m_pView != nullptr && !m_pView->FlushStores()) || m_bViewFlushFailed;
    m_bViewFlushFailed = false;
    return !bFailed;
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
