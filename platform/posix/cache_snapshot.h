// Reads that leave the page cache as they found it: what of the file the
// cache holds is looked at, a byte a page, just before the reads come near
// enough for the kernel's readahead to bring it in; behind the reads, the
// pages that were not cached then are dropped. A page another process
// brings in before that look stays. Safe on several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Which pages of the n bytes of fd at lAt, a page boundary, the page cache
// holds: a byte a page into pIn, 1 for a page held, 0 for one not (past the
// file's end none is), looked at through a mapping that is never touched,
// which brings nothing in. False when the system does not tell.
bool CachedPages(int fd, std::int64_t lAt, std::size_t n, unsigned char* pIn);

class CCacheSnapshot {
  public:
    explicit CCacheSnapshot(int fd);
    // Drops what was not cached before, read or not: the last reads' pages,
    // those the readahead brought in ahead of them, and those of the masks,
    // written by now. Before the file is closed, after its sync.
    ~CCacheSnapshot();
    CCacheSnapshot(const CCacheSnapshot&) = delete;
    CCacheSnapshot& operator=(const CCacheSnapshot&) = delete;

    // Before a read of [lFrom, lTo): what the cache holds there and as far
    // past it as the kernel's readahead reaches is known. False when the
    // system does not tell (the file cannot be mapped): nothing is dropped.
    bool Before(std::int64_t lFrom, std::int64_t lTo);
    // After a read of [lFrom, lTo) that returned: its pages are read. They
    // are dropped at a later read that starts past the start of this one,
    // so that a mask in them, made after the read's bytes are searched,
    // finds them cached.
    void After(std::int64_t lFrom, std::int64_t lTo);

  private:
    // Appends what the cache holds of [m_lKnownTo, lTo).
    void Extend(std::int64_t lTo);
    // Drops the pages of [m_lKnownFrom, lTo) not cached before, and forgets
    // them. They may have been dropped before: a page a mask stored into
    // stays until it is written, which the write-behind has done by then.
    void Forget(std::int64_t lTo);
    // Drops the pages of the stretches read whole that end at or before
    // lSafe, from m_lDropFrom on, once each.
    void DropRead(std::int64_t lSafe);
    // Drops the pages of [nFrom, nTo), page numbers of known pages, that
    // were not cached before.
    void DropUncached(std::int64_t nFrom, std::int64_t nTo);
    unsigned char& At(std::int64_t nPage);

    std::mutex m_mutex;
    const int m_fd;
    const std::int64_t m_lWindow;          // the device's readahead window, or -1
    std::int64_t m_lKnownFrom = 0;         // page by page from here, on a stretch boundary,
    std::int64_t m_lKnownTo = 0;           // to here
    std::int64_t m_lFurthest = 0;          // the furthest start of a read yet
    std::int64_t m_lDropFrom = 0;          // stretches before it are dropped or forgotten
    std::int64_t m_nReadTo = 0;            // the pages from m_lDropFrom's to this one are read
    std::vector<unsigned char> m_resident; // a page's state, a byte each
    bool m_bBlind = false;                 // the system cannot tell: nothing is dropped
};
