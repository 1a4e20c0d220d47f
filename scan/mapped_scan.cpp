#include "scan/mapped_scan.h"

#include <new>
#include <string_view>

#include "platform/file_view.h"
#include "scan/window.h"

namespace {

// A window's found lines are written out once they reach this much.
constexpr std::size_t MAPPED_TEXT = 64 * 1024;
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

// Maps the window of the file at lWindow into w, from the byte before its
// first start on, where the page cache holds it in large pages. Only data
// is mapped: bringing in a hole's pages would give it storage on some file
// systems (tmpfs). A window with a hole in it, a file whose data the
// system cannot tell, a window of small pages or not cached, and a mapping
// refused are read instead: false. data keeps what was learnt of the
// file's data.
bool MapWindow(CFile& file, CFileView& view, CDataExtent& data, std::int64_t lWindow, std::size_t n,
               Window& w) {
    constexpr std::int64_t W = MAPPED_WINDOW;
    const auto lPage = static_cast<std::int64_t>(PageSize());
    const std::int64_t lFirst = FirstStartAt(lWindow, n);
    const std::int64_t lBase = WindowBaseFor(lFirst);
    const std::int64_t lMap = lBase / lPage * lPage;
    const auto Holds = [&data](std::int64_t lAt) {
        return data.lStart >= 0 && data.lStart <= lAt && lAt < data.lEnd;
    };
    if (!Holds(lMap)) data = file.DataFrom(lMap);
    if (!data.bKnown || !Holds(lMap) || data.lEnd < lWindow + W) return false;
    if (!view.MapForReading(lMap, static_cast<std::size_t>(lWindow + W - lMap), lWindow))
        return false;
    w.pBytes = view.Data() + (lBase - lMap);
    w.nBytes = static_cast<std::size_t>(lWindow + W - lBase);
    w.lBase = lBase;
    w.nFirst = static_cast<std::size_t>(lFirst - lBase);
    return true;
}

// Searches the mapped window of s to its end, its found lines (made into
// sText) leaving in pieces, each once it is searched: a fault drops only
// the piece it cuts short. False when one did: the file is shorter now,
// and the read loop goes on from the piece's first start (h.lResume),
// finding the end as a read would.
bool SearchInPieces(const CFileView& view, Search& s, std::string& sText, ReportSink& sink,
                    std::size_t n, Handover& h) {
    for (;;) {
        const FindState stPiece = s.st;
        if (!view.Guarded(SearchWindow, &s)) {
            h.lResume = s.pWindow->lBase + static_cast<std::int64_t>(stPiece.nNext + n);
            return false;
        }
        const std::size_t nMade = s.pAcc->TakeMade();
        if (nMade > 0) sink.FoundMade(sText, nMade);
        sText.clear();
        h.bFound = s.pAcc->Found();
        if (s.bEnd) return true;
    }
}

// Where the read loop that takes the window before lAfter hands back: the
// first window from there that maps, looked for further apart each time
// (a window that does not map costs a look, a fraction of its read); -1
// when none does.
std::int64_t NextMapped(CFile& file, CFileView& view, CDataExtent& data, std::int64_t lAfter,
                        std::size_t n) {
    constexpr std::int64_t W = MAPPED_WINDOW;
    const std::int64_t lSize = file.RegularSize();
    for (std::int64_t lAt = lAfter, lStep = W; lAt + W <= lSize; lAt += lStep, lStep *= 2) {
        Window w;
        if (MapWindow(file, view, data, lAt, n, w)) return lAt;
    }
    return -1;
}

} // namespace

Handover ScanMapped(CFile& file, const Finder& finder, const ScanOptions& opt, std::size_t n,
                    ReportSink& sink, std::int64_t lFrom) {
    Handover h;
    h.lResume = lFrom;
    const std::int64_t lSize = file.RegularSize();
    constexpr std::int64_t W = MAPPED_WINDOW;
    // A mapping keeps its pages cached: not for a file whose reads leave the
    // cache as they found it.
    if (opt.bOverwrite || lSize < 2 * W || file.ReadFaultAllocates() || file.LeavesCacheAsFound())
        return h;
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
    for (std::int64_t lWindow = lFrom; lWindow + W <= lSize; lWindow += W) {
        Window w;
        if (!MapWindow(file, view, data, lWindow, n, w)) {
            h.lRemap = NextMapped(file, view, data, lWindow + W, n);
            return h;
        }
        Search s{&finder, &acc, &w, FindState{w.nFirst, 0}, &sText, false};
        const bool bWhole = SearchInPieces(view, s, sText, sink, n, h);
        h.bSearched = true;
        if (!bWhole) return h;
        h.lResume = lWindow + W;
        sink.Searched(h.lResume);
    }
    return h;
}
