// Reads that leave the page cache as they found it: what of the file the
// cache held before the reads came near, a byte a page, for a stretch ahead
// of them, and the dropping, behind them, of the pages they brought in.
// Safe on several threads at once.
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
    explicit CCacheSnapshot(int fd) : m_fd(fd) {}

    // Before a read of [lFrom, lTo): what the cache holds there and well
    // past it is known, taken before any read of this process came near
    // enough for the kernel's readahead to bring it in. False when the
    // system does not tell (the file cannot be mapped).
    bool Before(std::int64_t lFrom, std::int64_t lTo);
    // After it: once a stretch around [lFrom, lTo) is read whole, its pages
    // that the cache did not hold before are dropped.
    void After(std::int64_t lFrom, std::int64_t lTo);

  private:
    // Appends what the cache holds of [m_lKnownTo, lTo).
    void Extend(std::int64_t lTo);

    std::mutex m_mutex;
    const int m_fd;
    std::int64_t m_lKnownFrom = 0;         // page by page from here, on a page boundary,
    std::int64_t m_lKnownTo = 0;           // to here
    std::int64_t m_lFurthest = 0;          // the furthest start of a read yet
    std::vector<unsigned char> m_resident; // a page's state, a byte each
    bool m_bBlind = false;                 // the system cannot tell: nothing is dropped
};
