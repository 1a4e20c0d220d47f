#include "scan/sequential_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "scan/aligned_buffer.h"
#include "scan/window.h"

namespace {

// Short of memory, shorter reads: down to SCAN_MIN_CHUNK, below which the
// run ends abnormally.
AlignedBuffer AllocShrinking(std::size_t nPad, std::size_t& nChunk) {
    for (;;) {
        try {
            return AllocAligned(nPad + nChunk);
        } catch (const std::bad_alloc&) {
            if (nChunk <= SCAN_MIN_CHUNK) throw;
            nChunk = std::max(nChunk / 4, SCAN_MIN_CHUNK);
        }
    }
}

// The buffer is a window on the file: reads land in its region, which starts
// on a page boundary, and the window reaches back before the region by the
// bytes carried over from the previous fill (at most the string's length and
// one more), which the next start still needs.
struct ReadWindow {
    unsigned char* region = nullptr;
    std::size_t nChunk = 0;
    std::size_t nCarried = 0;  // window bytes before the region
    std::size_t nFilled = 0;   // window bytes in the region
    std::size_t nLimit = 0;    // region bytes this fill may take
    std::int64_t lFilePos = 0; // just past the bytes of the latest read

    // The region fills up to the next multiple of nChunk in the file, so
    // that every read after the first starts on one.
    void FillFrom(std::int64_t lPos) {
        lFilePos = lPos;
        nFilled = 0;
        nLimit = nChunk - static_cast<std::size_t>(lPos % nChunk);
    }

    // To its very end when bEnded, as where the file ends or a hole follows.
    Window View(bool bEnded) const {
        Window w;
        w.pBytes = region - nCarried;
        w.nBytes = nCarried + nFilled;
        w.lBase = lFilePos - static_cast<std::int64_t>(w.nBytes);
        w.bEnded = bEnded;
        return w;
    }

    // A full region: what the next start still needs goes to just before it.
    void Carry(FindState& st) {
        const unsigned char* window = region - nCarried;
        const std::size_t keep = st.nNext > 0 ? st.nNext - 1 : 0;
        const std::size_t nTail = nCarried + nFilled - keep;
        std::memmove(region - nTail, window + keep, nTail);
        nCarried = nTail;
        nFilled = 0;
        nLimit = nChunk;
        st.nNext -= keep;
    }

    // Past a hole: zeros, which no occurrence holds and which are no
    // letters. The window starts anew where the data does, with the hole's
    // last zero before it.
    void SkipHole(std::int64_t lData, FindState& st) {
        region[-1] = 0;
        nCarried = 1;
        FillFrom(lData);
        st = FindState{1, 0};
    }
};

// The starts before lStart whose occurrence or next byte reaches it, with
// the byte before the first of them, read into the window ahead of its
// region. False when the file is shorter now: nothing is left to search.
bool ReadBack(CFile& file, ReadWindow& w, FindState& st, std::size_t n, std::int64_t lMaskEnd) {
    const std::int64_t lStart = w.lFilePos;
    const std::int64_t lFirst = FirstStartAt(lStart, n, lMaskEnd);
    const std::int64_t lFrom = WindowBaseFor(lFirst);
    const std::size_t nBack = static_cast<std::size_t>(lStart - lFrom);
    w.nCarried = file.ReadAt(w.region - nBack, nBack, lFrom);
    if (w.nCarried < nBack) return false;
    st.nNext = static_cast<std::size_t>(lFirst - lFrom);
    file.SeekTo(lStart);
    return true;
}

} // namespace

// The holes of a sparse file are not read: a file of one extent and large
// holes is searched in the time of its extent.
std::int64_t ScanSequential(CFile& file, const Finder& finder, Acceptor& acc, std::size_t n,
                            std::size_t nChunk, std::int64_t lStart, std::int64_t lStop) {
    const std::size_t nPad = CarryRoom(n);
    const AlignedBuffer buf = AllocShrinking(nPad, nChunk);
    ReadWindow w;
    w.region = buf.get() + nPad;
    w.nChunk = nChunk;
    w.FillFrom(lStart);
    FindState st;
    if (lStart > 0 && !ReadBack(file, w, st, n, acc.MaskEnd())) return -1;

    // The window as filled so far, searched from st on; false when the scan
    // is over.
    const auto Search = [&](bool bEnded) {
        return TakeStarts(finder, acc, w.View(bEnded), st) == ScanStep::goOn;
    };
    // The file's data is known to reach this far; past it the system is
    // asked where the next data starts.
    std::int64_t lDataEnd = w.lFilePos;
    for (;;) {
        if (w.nFilled == w.nLimit) w.Carry(st);
        acc.Sink().SafePoint();
        if (w.lFilePos >= lDataEnd) {
            const CDataExtent data = file.DataFrom(w.lFilePos);
            if (data.lStart != w.lFilePos) {
                // A hole: the window is searched to its end, as where the
                // file ends, and the scan goes on past it.
                if (!Search(true) || data.lStart < 0) return -1;
                w.SkipHole(data.lStart, st);
            }
            lDataEnd = data.lEnd;
            // The system's answer may have moved the position; where it had
            // none, it did not, and a device that cannot seek (a terminal)
            // is read on from where it is.
            if (data.bKnown) file.SeekTo(w.lFilePos);
        }
        std::size_t nAsk = w.nLimit - w.nFilled;
        if (w.lFilePos < lStop)
            nAsk = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(nAsk), lStop - w.lFilePos));
        const std::size_t got = file.Read(w.region + w.nFilled, nAsk);
        w.nFilled += got;
        w.lFilePos += static_cast<std::int64_t>(got);

        const bool bGoOn = Search(got == 0) && got != 0;
        acc.Sink().Searched(w.lFilePos);
        if (!bGoOn) return -1;
        // Where a hole was skipped past it, the loop reads on to the end.
        if (w.lFilePos == lStop) return lStop;
    }
}
