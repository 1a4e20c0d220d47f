#include "scan/sequential_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "scan/aligned_buffer.h"
#include "scan/window.h"

// The buffer is a window on the file: reads land in its region, which starts
// on a page boundary, and the window reaches back before the region by the
// bytes carried over from the previous fill (at most the string's length and
// one more), which the next start still needs. The holes of a sparse file
// are not read: a 16 GiB file of one extent is searched in the time of it.
void ScanSequential(CFile& file, const Finder& finder, Acceptor& acc, std::size_t n,
                    std::size_t nChunk, std::int64_t lStart) {
    const std::size_t nPad = CarryRoom(n);
    // Short of memory, shorter reads: down to SCAN_MIN_CHUNK, below which
    // the run ends abnormally.
    AlignedBuffer buf;
    for (;;) {
        try {
            buf = AllocAligned(nPad + nChunk);
            break;
        } catch (const std::bad_alloc&) {
            if (nChunk <= SCAN_MIN_CHUNK) throw;
            nChunk = std::max(nChunk / 4, SCAN_MIN_CHUNK);
        }
    }
    unsigned char* const region = buf.get() + nPad;
    std::size_t nCarried = 0; // window bytes before the region
    std::size_t nFilled = 0;  // window bytes in the region
    FindState st;
    std::int64_t lFilePos = lStart; // just past the bytes of the latest read
    // The region fills up to the next multiple of nChunk in the file, so
    // that every read after the first starts on one.
    std::size_t nLimit = nChunk - static_cast<std::size_t>(lStart % nChunk);
    if (lStart > 0) {
        // The starts before lStart whose occurrence or next byte reaches it,
        // with the byte before the first of them.
        const std::int64_t lFirst = FirstStartAt(lStart, n, acc.MaskEnd());
        const std::int64_t lFrom = WindowBaseFor(lFirst);
        const std::size_t nBack = static_cast<std::size_t>(lStart - lFrom);
        nCarried = file.ReadAt(region - nBack, nBack, lFrom);
        if (nCarried < nBack) return; // the file is shorter now: nothing is left
        st.nNext = static_cast<std::size_t>(lFirst - lFrom);
        file.SeekTo(lStart);
    }

    // The window as filled so far, searched from st on; to its very end
    // when bEnded, as where the file ends or a hole follows. False when the
    // scan is over.
    const auto Search = [&](bool bEnded) {
        Window w;
        w.pBytes = region - nCarried;
        w.nBytes = nCarried + nFilled;
        w.lBase = lFilePos - static_cast<std::int64_t>(w.nBytes);
        w.bEnded = bEnded;
        return TakeStarts(finder, acc, w, st) == ScanStep::goOn;
    };
    // The file's data is known to reach this far; past it the system is
    // asked where the next data starts.
    std::int64_t lDataEnd = lFilePos;
    for (;;) {
        if (nFilled == nLimit) {
            // Carry what the next start still needs to just before the region.
            const unsigned char* window = region - nCarried;
            const std::size_t keep = st.nNext > 0 ? st.nNext - 1 : 0;
            const std::size_t nTail = nCarried + nFilled - keep;
            std::memmove(region - nTail, window + keep, nTail);
            nCarried = nTail;
            nFilled = 0;
            nLimit = nChunk;
            st.nNext -= keep;
        }
        acc.Sink().SafePoint();
        if (lFilePos >= lDataEnd) {
            const CDataExtent data = file.DataFrom(lFilePos);
            if (data.lStart != lFilePos) {
                // A hole: zeros, which no occurrence holds and which are no
                // letters. The window is searched to its end, as where the
                // file ends, and the scan goes on where the data does, with
                // the hole's last zero before it.
                if (!Search(true) || data.lStart < 0) return;
                region[-1] = 0;
                nCarried = 1;
                nFilled = 0;
                lFilePos = data.lStart;
                nLimit = nChunk - static_cast<std::size_t>(lFilePos % nChunk);
                st = FindState{1, 0};
            }
            lDataEnd = data.lEnd;
            file.SeekTo(lFilePos);
        }
        const std::size_t got = file.Read(region + nFilled, nLimit - nFilled);
        nFilled += got;
        lFilePos += static_cast<std::int64_t>(got);

        const bool bGoOn = Search(got == 0) && got != 0;
        acc.Sink().Searched(lFilePos);
        if (!bGoOn) return;
    }
}
