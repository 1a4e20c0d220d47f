#include "scan/mapped_scan.h"

#include <new>
#include <string_view>

#include "platform/file_view.h"
#include "scan/window.h"

namespace {

// A window's found lines are written out once they reach this much.
constexpr std::size_t MAPPED_TEXT = 64 * 1024;
// The faults that bring in a window of large pages: one a 2 MiB page, and
// one for the part before the window that the first start needs.
constexpr long LARGE_PAGE_FAULTS = 2 * static_cast<long>(MAPPED_WINDOW >> 21) + 1;

// What the search of a window inside the guard works on. Nothing in it
// needs releasing when a fault cuts the search short.
struct Search {
    const Finder* pFinder;
    Acceptor* pAcc;
    const Window* pWindow;
    FindState st;
    const std::string* pText;
    bool bEnd; // the window is searched to its end
};

// Searches on until the window ends or its found lines make a piece.
void SearchWindow(void* pSearch) {
    Search& s = *static_cast<Search*>(pSearch);
    while (s.pText->size() < MAPPED_TEXT) {
        const std::size_t p = FindNext(*s.pFinder, s.pWindow->pBytes, s.pWindow->Hay(), s.st);
        if (p == FIND_NONE) {
            s.bEnd = true;
            return;
        }
        s.pAcc->Take(*s.pWindow, p);
    }
}

} // namespace

Handover ScanMapped(CFile& file, const Finder& finder, const ScanOptions& opt, std::size_t n,
                    ReportSink& sink) {
    Handover h;
    const std::int64_t lSize = file.RegularSize();
    constexpr std::int64_t W = MAPPED_WINDOW;
    // A mapping keeps its pages cached: not for a file whose reads leave the
    // cache as they found it.
    if (opt.bOverwrite || lSize < 2 * W || file.ReadFaultAllocates() || file.LeavesCacheAsFound())
        return h;
    const std::int64_t lPage = static_cast<std::int64_t>(PageSize());
    CFileView view(file);
    std::string sText;
    // Room for a piece of found lines, had before any window is mapped: a
    // string that grew while a window is mapped could fail where the read
    // loop would not.
    try {
        sText.reserve(MAPPED_TEXT + sink.FoundMax());
    } catch (const std::bad_alloc&) {
        return h;
    }
    Acceptor acc(opt, n, sink, nullptr, &sText);
    CDataExtent data;
    for (std::int64_t lWindow = 0; lWindow + W <= lSize; lWindow += W) {
        const std::int64_t lFirst = FirstStartAt(lWindow, n);
        const std::int64_t lBase = WindowBaseFor(lFirst);
        const std::int64_t lMap = lBase / lPage * lPage;
        // Only data is mapped: bringing in a hole's pages would give it
        // storage on some file systems (tmpfs). A window with a hole in it,
        // and a file whose data the system cannot tell, are read.
        const auto Holds = [&data](std::int64_t lAt) {
            return data.lStart >= 0 && data.lStart <= lAt && lAt < data.lEnd;
        };
        if (!Holds(lMap)) data = file.DataFrom(lMap);
        if (!data.bKnown || !Holds(lMap) || data.lEnd < lWindow + W) return h;
        long nFaults = 0;
        if (!view.MapForReading(lMap, static_cast<std::size_t>(lWindow + W - lMap), &nFaults))
            return h;
        Window w;
        w.pBytes = view.Data() + (lBase - lMap);
        w.nBytes = static_cast<std::size_t>(lWindow + W - lBase);
        w.lBase = lBase;
        w.nFirst = static_cast<std::size_t>(lFirst - lBase);
        Search s{&finder, &acc, &w, FindState{w.nFirst, 0}, &sText, false};
        // The window's found lines leave in pieces, each once it is searched
        // to its end: a fault drops only the piece it cuts short.
        for (;;) {
            const FindState stPiece = s.st;
            if (!view.Guarded(SearchWindow, &s)) {
                // The file is shorter now. The read loop goes on from the
                // piece's first start and finds the end as a read would.
                h.lResume = lBase + static_cast<std::int64_t>(stPiece.nNext + n);
                h.bSearched = true;
                return h;
            }
            const std::size_t nMade = acc.TakeMade();
            if (nMade > 0) sink.FoundMade(sText, nMade);
            sText.clear();
            h.bFound = acc.Found();
            if (s.bEnd) break;
        }
        h.lResume = lWindow + W;
        sink.Searched(h.lResume);
        h.bSearched = true;
        // A page cache of small pages: reads are faster from here on.
        if (lWindow == 0 && nFaults > LARGE_PAGE_FAULTS) break;
    }
    return h;
}
