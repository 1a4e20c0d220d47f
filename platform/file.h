// The file object: a handle of the system's opened on an existing file.
//
// Open reports failure through its result and an error record; every other
// operation throws CFileException when the system reports an error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

class CFileException : public std::exception {
  public:
    explicit CFileException(long lOsError = -1) : m_lOsError(lOsError) {}
    const char* what() const noexcept override { return "file error"; }

    long m_lOsError; // errno, or -1 when no system error applies
};

// A file's name as the command line gave it: the bytes the report shows and,
// where the system's names are wide, the wide form that it opens, so that
// every name opens whatever the code page.
struct CFileName {
    CFileName() = default;
    // A name in the process's code page.
    explicit CFileName(std::string sName);

    std::string sShown;
    std::wstring sWide; // where names are wide
};

// A stretch of a file's data: what lies between two of them is a hole, which
// reads as zeros and takes no storage.
struct CDataExtent {
    std::int64_t lStart = 0; // -1: no data from there on, only holes or the end
    std::int64_t lEnd = 0;   // where the stretch ends
    bool bKnown = false;     // false: the system cannot tell, and all is data
};

class CFileView;

class CFile {
  public:
    enum OpenFlags : unsigned { modeReadWrite = 0x2, typeBinary = 0x0 };

    constexpr CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens an existing file, for reading and writing with modeReadWrite
    // and for reading alone without; never creates, truncates or extends
    // it. Files are always binary.
    bool Open(const CFileName& name, unsigned nOpenFlags, CFileException* pError);
    bool IsOpen() const { return m_hFile != -1; }
    // Reads up to nCount bytes at the current position; 0 at the end.
    std::size_t Read(void* pBuf, std::size_t nCount);
    // Reads up to nCount bytes at lPos, leaving the position alone; fewer
    // only at the end of the file. Safe on several threads at once.
    std::size_t ReadAt(void* pBuf, std::size_t nCount, std::int64_t lPos);
    // Writes up to nCount bytes at lPos, leaving the position alone, and
    // returns how many the system took (fewer when a device fills up or a
    // size limit stands in the way; then the next write says why).
    std::size_t WriteAt(const void* pBuf, std::size_t nCount, std::int64_t lPos);
    // Moves the position to lPos.
    void SeekTo(std::int64_t lPos);
    // The size of a regular file; -1 for anything else.
    std::int64_t RegularSize() const;
    // What of a regular file takes storage: less than its size when it has
    // holes. -1 for anything else.
    std::int64_t StoredSize() const;
    // From now on each read leaves the page cache as it found it: the pages
    // it brings in are dropped once the reads after it have passed them
    // (and the masks among them are made), the last at the close; those
    // cached before stay. For a file the cache cannot hold, whose pages would only
    // push out other processes' own. Before any read on another thread.
    void LeaveCacheAsFound();
    bool LeavesCacheAsFound() const { return m_cache.load() != CacheUse::normal; }
    // The share, 0 to 1, of a regular file's pages of data that the page
    // cache holds now, from a sample spread over the file; 1 where the
    // system does not tell. The position is left anywhere, as DataFrom
    // leaves it.
    double CachedShare() const;
    // Whether a page of a hole that a mapping of the file reads is given
    // storage, as tmpfs gives it: such a file is never searched through a
    // mapping, since another process may punch a hole into it at any time.
    bool ReadFaultAllocates() const;
    // The first stretch of data at or after lPos. Safe on several threads
    // at once; the position is left anywhere, so the caller of Read seeks
    // after it.
    CDataExtent DataFrom(std::int64_t lPos);
    // True when standard stream nStd (1 the output, 2 the error output)
    // writes into this same regular file, or into a device that stores on
    // it, or when the identity of either cannot be read.
    bool IsSameFile(int nStd) const;
    // Once a byte was stored: sets the modification time to now, since
    // stores through a view may leave it as it was and a masked file must
    // not look unchanged, then flushes to the device. A write-back that
    // fails is an error like any other.
    void Sync();
    // Syncs, then closes.
    void Close();

  private:
    friend class CFileView;

    // Writes out what views of it stored, the one mapped and those
    // unmapped since the last sync; false when that failed. Both systems'
    // Sync begin with it.
    bool ViewsFlushed();

    std::intptr_t m_hFile = -1; // a descriptor, or a handle
#ifdef _WIN32
    std::int64_t m_lPos = 0; // where Read goes on; positioned reads leave it alone
#endif
    // How reads use the page cache: as usual; dropping what they bring in
    // behind them, by the snapshot of what was cached before (for a search,
    // faster than the kernel's own dropping, which waits on every read); or,
    // where the system does not tell what it caches, asking the kernel to
    // drop it.
    enum class CacheUse : unsigned char { normal, dropBehind, dropOnRead };
    std::atomic<CacheUse> m_cache{CacheUse::normal};
    class CCacheSnapshot* m_pSnapshot = nullptr; // dropBehind's, owned
    // One read of up to nCount bytes at lPos (-1: at the position, moving
    // it on), as m_cache says: the count, or -1 with errno set.
    std::int64_t ReadAtOnce(void* pBuf, std::size_t nCount, std::int64_t lPos);

    bool m_bCloseOnDelete = false;
    bool m_bWritten = false;         // a byte was stored since the open or the last sync
    CFileView* m_pView = nullptr;    // the view mapped on it, flushed by a sync
    bool m_bViewFlushFailed = false; // a view unmapped since the last sync
};
