#include "platform/posix/cache_snapshot.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_view.h"

namespace {

// How far past the furthest read the snapshot reaches: more than any
// readahead the kernel makes, so that it sees the cache as the run found it.
constexpr std::int64_t SNAPSHOT_AHEAD = 64 << 20;
// How far behind the furthest read it is kept, for the threads' reads that
// lag behind the fastest one. A read further back drops nothing.
constexpr std::int64_t SNAPSHOT_BEHIND = 32 << 20;
// The stretch looked at with one mapping.
constexpr std::int64_t SNAPSHOT_STEP = 16 << 20;
// The stretches dropped once read whole: the largest folio the page cache
// makes of a file's pages, on its boundary.
constexpr std::int64_t DROP_STEP = 2 << 20;
// What is known of a page, in its byte: cached when first looked at (as
// CachedPages gives it); read since; dropped since.
constexpr unsigned char CACHED = 1, READ = 2, DROPPED = 4;

} // namespace

bool CachedPages(int fd, std::int64_t lAt, std::size_t n, unsigned char* pIn) {
    void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(lAt));
    if (p == MAP_FAILED) return false;
    const bool bRead = ::mincore(p, n, pIn) == 0;
    ::munmap(p, n);
    // mincore's other bits are not defined.
    const std::size_t nPages = (n + PageSize() - 1) / PageSize();
    for (std::size_t k = 0; bRead && k < nPages; ++k) pIn[k] &= 1;
    return bRead;
}

void CCacheSnapshot::Extend(std::int64_t lTo) {
    const auto nPage = static_cast<std::int64_t>(PageSize());
    while (m_lKnownTo < lTo && !m_bBlind) {
        const std::size_t at = m_resident.size();
        m_resident.resize(at + static_cast<std::size_t>(SNAPSHOT_STEP / nPage));
        if (!CachedPages(m_fd, m_lKnownTo, SNAPSHOT_STEP, m_resident.data() + at)) m_bBlind = true;
        m_lKnownTo += SNAPSHOT_STEP;
    }
}

bool CCacheSnapshot::Before(std::int64_t lFrom, std::int64_t lTo) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto nPage = static_cast<std::int64_t>(PageSize());
    m_lFurthest = std::max(m_lFurthest, lFrom);
    // What lies too far behind is forgotten, a whole step at a time.
    const std::int64_t lKeep = (m_lFurthest - SNAPSHOT_BEHIND) / SNAPSHOT_STEP * SNAPSHOT_STEP;
    if (lKeep > m_lKnownFrom && lKeep <= m_lKnownTo) {
        m_resident.erase(m_resident.begin(),
                         m_resident.begin() +
                             static_cast<std::ptrdiff_t>((lKeep - m_lKnownFrom) / nPage));
        m_lKnownFrom = lKeep;
    }
    if (lFrom > m_lKnownTo) {
        // The first read, or one that jumped ahead (past a hole): start
        // there, never over the stretch jumped, which may be most of a disk.
        m_resident.clear();
        m_lKnownFrom = m_lKnownTo = lFrom / SNAPSHOT_STEP * SNAPSHOT_STEP;
    }
    Extend(lTo + SNAPSHOT_AHEAD);
    return !m_bBlind;
}

void CCacheSnapshot::After(std::int64_t lFrom, std::int64_t lTo) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bBlind) return;
    const auto nPage = static_cast<std::int64_t>(PageSize());
    struct stat st {};
    const std::int64_t lEnd = ::fstat(m_fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    const std::int64_t nEndPage = (lEnd + nPage - 1) / nPage;
    const std::int64_t nFirst = m_lKnownFrom / nPage, nKnownEnd = m_lKnownTo / nPage;
    const auto At = [&](std::int64_t page) -> unsigned char& {
        return m_resident[static_cast<std::size_t>(page - nFirst)];
    };
    // The pages read, the one the read ends inside only when the file ends
    // there: the rest of it is the next read's.
    const std::int64_t nLast = lTo >= lEnd ? nEndPage : lTo / nPage;
    const std::int64_t nFrom = std::max(lFrom / nPage, nFirst), nTo = std::min(nLast, nKnownEnd);
    for (std::int64_t page = nFrom; page < nTo; ++page) At(page) |= READ;
    // A stretch is dropped once it is read whole: a folio of the cache may
    // span many pages, and a drop of part of one drops nothing of it.
    const std::int64_t nStep = DROP_STEP / nPage;
    for (std::int64_t r = nFrom / nStep * nStep; r < nTo; r += nStep) {
        const std::int64_t rFrom = std::max(r, nFirst);
        const std::int64_t rTo = std::min({r + nStep, nEndPage, nKnownEnd});
        if (r < nFirst || rTo < std::min(r + nStep, nEndPage)) continue; // not all known
        bool bWhole = true;
        for (std::int64_t page = rFrom; page < rTo && bWhole; ++page)
            bWhole = (At(page) & READ) != 0;
        if (!bWhole) continue;
        std::int64_t nRun = -1; // the first page of a run to drop
        for (std::int64_t page = rFrom; page <= rTo; ++page) {
            const bool bDrop = page < rTo && (At(page) & (CACHED | DROPPED)) == 0;
            if (bDrop && nRun < 0) nRun = page;
            if (!bDrop && nRun >= 0) {
                ::posix_fadvise(m_fd, static_cast<off_t>(nRun * nPage),
                                static_cast<off_t>((page - nRun) * nPage), POSIX_FADV_DONTNEED);
                nRun = -1;
            }
            if (page < rTo) At(page) |= DROPPED;
        }
    }
}
