// A shared, writable view of part of an open regular file.
//
// What is stored in the view is in the file, and a store never lengthens it:
// a page wholly past the end of a file that another process shortened
// raises SIGBUS, and a store into the tail of the last page is dropped. A
// page the device has no room for (a full copy-on-write volume) raises
// SIGBUS as well, and so does one whose read fails. CheckAndFill and
// Guarded catch it for addresses inside the view and say so; a SIGBUS
// anywhere else stays fatal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

// The system's page size: views start on a multiple of it.
std::size_t PageSize();

// Whether a view may span the rest of a file, however large: where the
// address space has room and a view stands in no other process's way.
// Windows refuses to shorten a file while a view of it is mapped, so its
// views stay as small as asked.
#ifdef _WIN32
constexpr bool VIEWS_SPAN_FILES = false;
#else
constexpr bool VIEWS_SPAN_FILES = sizeof(void*) >= 8;
#endif

class CFileView {
  public:
    enum Compare { same, differ, fault };

    explicit CFileView(CFile& file) : m_file(file) {}
    ~CFileView() { Unmap(); }
    CFileView(const CFileView&) = delete;
    CFileView& operator=(const CFileView&) = delete;

    // Maps nBytes of the file from lOffset, a multiple of the page size, in
    // place of what was mapped before; false when the system refuses, as a
    // file system that cannot map does.
    bool Map(std::int64_t lOffset, std::size_t nBytes);
    // Maps nBytes of the file from lOffset, a multiple of the page size,
    // for reading only, where that costs less than a read's copy: the page
    // cache holds every page of it, and those from lLarge, a multiple of
    // 2 MiB, to its end in pages of 2 MiB, which the mapping has taken in
    // at one fault each when it returns. False otherwise (small pages, a
    // page the device would have to give, a system that cannot tell, a
    // mapping refused), with nothing read. Only over the file's data:
    // bringing in a hole's pages gives them storage on some file systems
    // (tmpfs).
    bool MapForReading(std::int64_t lOffset, std::size_t nBytes, std::int64_t lLarge);
    void Unmap();
    // The view's first byte.
    const unsigned char* Data() const { return m_p; }
    // Runs pfn(pArg), which reads the view; false when a page of it faulted,
    // which ends pfn where it was. pfn must hold nothing that needs to be
    // released when it is cut short.
    bool Guarded(void (*pfn)(void*), void* pArg) const;
    // True when the n bytes at file offset lPos are inside the view.
    bool Covers(std::int64_t lPos, std::size_t n) const {
        return m_p != nullptr && lPos >= m_lOffset &&
               static_cast<std::uint64_t>(lPos - m_lOffset) + n <= m_nBytes;
    }
    struct Outcome {
        Compare check;       // the file's bytes against the bytes as read
        std::size_t nStored; // bytes of c stored, from the first, before a fault
    };
    // When the file holds the n bytes pSeen at lPos, inside the view, fills
    // them with c, with no system call between the check and the stores,
    // each of which checks its bytes again as it stores: nothing is stored
    // in a view unchecked. A byte found changed at its store ends the fill
    // there, with check still same and nStored short.
    Outcome CheckAndFill(std::int64_t lPos, const unsigned char* pSeen, std::size_t n,
                         unsigned char c);

    // Writes what was stored in the view to the file, where the view is not
    // the page cache itself; false when that fails.
    bool FlushStores();
    // Starts writing what was stored in the file's [lFrom, lTo), through the
    // view or not, to the device, and returns without waiting, so that the
    // sync finds less left to write; lets go of the view's pages there,
    // which are mapped again if touched. A write-back that fails is the
    // sync's to report.
    void WriteBehind(std::int64_t lFrom, std::int64_t lTo);

  private:
    // Takes p, a view of nBytes from lOffset, or nullptr when the system
    // refused one; returns whether there is a view.
    bool Keep(void* p, std::int64_t lOffset, std::size_t nBytes);
    // Gives the view back to the system.
    void UnmapSystem();

    CFile& m_file;
    unsigned char* m_p = nullptr;
    std::int64_t m_lOffset = 0;
    std::size_t m_nBytes = 0;
    bool m_bStored = false; // since it was mapped or last flushed
};
