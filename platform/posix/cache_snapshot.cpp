#include "platform/posix/cache_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/file_view.h"
#include "platform/posix/small_file.h"

namespace {

// How far past a read the kernel's readahead brings pages in, where the
// device does not say: more than any does.
constexpr std::int64_t READAHEAD_UNKNOWN = 64 << 20;
// How far behind the furthest read what is known is kept, for the threads'
// reads that lag behind the fastest one. A read further back drops nothing.
constexpr std::int64_t SNAPSHOT_BEHIND = 32 << 20;
// The stretch looked at and dropped at once: the largest folio
// the page cache makes of a file's pages, on its boundary, since a drop of
// part of one drops nothing of it.
constexpr std::int64_t STEP = 2 << 20;
// What is known of a page, in its byte: cached when first looked at (as
// CachedPages gives it); read since.
constexpr unsigned char CACHED = 1, READ = 2;

std::int64_t Page() {
    return static_cast<std::int64_t>(PageSize());
}

// The readahead window of the device that holds fd's file, in bytes, from
// its read_ahead_kb: a disk's, a partition's disk's, or a file system's of
// no block device that has one of its own (NFS); -1 where none says (btrfs,
// or no /sys).
std::int64_t ReadaheadWindow(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    for (const std::string& path : {"/sys/dev/block/" + dev + "/queue/read_ahead_kb",
                                    "/sys/dev/block/" + dev + "/../queue/read_ahead_kb",
                                    "/sys/class/bdi/" + dev + "/read_ahead_kb"}) {
        char text[32];
        if (!ReadSmall(path.c_str(), text, sizeof text)) continue;
        char* end = text;
        const long long kb = std::strtoll(text, &end, 10);
        if (kb >= 0 && end != text) return static_cast<std::int64_t>(kb) << 10;
    }
    return -1;
}

} // namespace

CCacheSnapshot::CCacheSnapshot(int fd) : m_fd(fd), m_lWindow(ReadaheadWindow(fd)) {}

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

unsigned char& CCacheSnapshot::At(std::int64_t nPage) {
    return m_resident[static_cast<std::size_t>(nPage - m_lKnownFrom / Page())];
}

void CCacheSnapshot::Extend(std::int64_t lTo) {
    // Most reads find their stretch known already, and ask the system nothing.
    if (m_lKnownTo >= lTo) return;
    // The first page wholly past the file's end.
    struct stat st {};
    const std::int64_t lEnd =
        ::fstat(m_fd, &st) == 0
            ? (static_cast<std::int64_t>(st.st_size) + Page() - 1) / Page() * Page()
            : INT64_MAX;
    while (m_lKnownTo < lTo && !m_bBlind) {
        const std::size_t at = m_resident.size();
        m_resident.resize(at + static_cast<std::size_t>(STEP / Page()));
        if (!CachedPages(m_fd, m_lKnownTo, STEP, m_resident.data() + at)) {
            // Nothing is known of it: nothing there is dropped.
            m_resident.resize(at);
            m_bBlind = true;
            return;
        }
        // Past the file's end nothing is this process's to drop: a page
        // there is another process's, that wrote it since.
        for (std::int64_t lPage = std::max(m_lKnownTo, lEnd); lPage < m_lKnownTo + STEP;
             lPage += Page())
            m_resident[at + static_cast<std::size_t>((lPage - m_lKnownTo) / Page())] = CACHED;
        m_lKnownTo += STEP;
    }
}

void CCacheSnapshot::DropUncached(std::int64_t nFrom, std::int64_t nTo) {
    std::int64_t nRun = -1; // the first page of a run to drop
    for (std::int64_t page = nFrom; page <= nTo; ++page) {
        const bool bDrop = page < nTo && (At(page) & CACHED) == 0;
        if (bDrop && nRun < 0) nRun = page;
        if (!bDrop && nRun >= 0) {
            ::posix_fadvise(m_fd, static_cast<off_t>(nRun * Page()),
                            static_cast<off_t>((page - nRun) * Page()), POSIX_FADV_DONTNEED);
            nRun = -1;
        }
    }
}

void CCacheSnapshot::Forget(std::int64_t lTo) {
    if (lTo <= m_lKnownFrom) return;
    DropUncached(m_lKnownFrom / Page(), lTo / Page());
    m_resident.erase(m_resident.begin(), m_resident.begin() + static_cast<std::ptrdiff_t>(
                                                                  (lTo - m_lKnownFrom) / Page()));
    m_lKnownFrom = lTo;
    m_lDropFrom = std::max(m_lDropFrom, lTo);
}

void CCacheSnapshot::DropRead(std::int64_t lSafe) {
    for (; m_lDropFrom + STEP <= std::min(lSafe, m_lKnownTo); m_lDropFrom += STEP) {
        const std::int64_t nFrom = m_lDropFrom / Page(), nTo = (m_lDropFrom + STEP) / Page();
        // A page once read stays read: each is looked at once, not at
        // every read until its stretch is read whole.
        for (m_nReadTo = std::max(m_nReadTo, nFrom); m_nReadTo < nTo; ++m_nReadTo)
            if ((At(m_nReadTo) & READ) == 0) return; // not read whole yet
        DropUncached(nFrom, nTo);
    }
}

CCacheSnapshot::~CCacheSnapshot() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Forget(m_lKnownTo);
}

bool CCacheSnapshot::Before(std::int64_t lFrom, std::int64_t lTo) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bBlind) return false;
    // The read that started furthest before this one is searched, and its
    // masks made: the stretches before it are dropped.
    DropRead(m_lFurthest);
    m_lFurthest = std::max(m_lFurthest, lFrom);
    // What lies too far behind is forgotten, a whole stretch at a time.
    const std::int64_t lKeep = (m_lFurthest - SNAPSHOT_BEHIND) / STEP * STEP;
    Forget(std::min(lKeep, m_lKnownTo));
    if (lFrom > m_lKnownTo) {
        // The first read, or one that jumped ahead (past a hole): start
        // there, never over the stretch jumped, which may be most of a disk.
        Forget(m_lKnownTo);
        m_lKnownFrom = m_lKnownTo = m_lDropFrom = lFrom / STEP * STEP;
    }
    // Known just before the kernel's readahead can reach it: a page that
    // another process brings in before then stays. The readahead keeps a
    // window ahead of the one being read, each as long as the device's
    // window or the read, if longer: twice that past the read.
    const std::int64_t lReach =
        m_lWindow < 0 ? READAHEAD_UNKNOWN : 2 * std::max(m_lWindow, lTo - lFrom) + STEP;
    Extend(lTo + lReach);
    return !m_bBlind;
}

void CCacheSnapshot::After(std::int64_t lFrom, std::int64_t lTo) {
    // Asked before the lock is taken: the other threads' reads wait on no
    // system call of this one.
    struct stat st {};
    const std::int64_t lEnd = ::fstat(m_fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bBlind) return;
    // The pages read, the one the read ends inside only when the file ends
    // there: the rest of it is the next read's. Where the file ends, the
    // rest of its stretch holds nothing to read.
    const std::int64_t nLast = lTo >= lEnd ? (lTo + STEP - 1) / STEP * STEP / Page() : lTo / Page();
    const std::int64_t nFrom = std::max(lFrom, m_lKnownFrom) / Page();
    const std::int64_t nTo = std::min(nLast, m_lKnownTo / Page());
    for (std::int64_t page = nFrom; page < nTo; ++page) At(page) |= READ;
}
