#include "scan/sequential_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/console.h"
#include "platform/process.h"
#include "scan/aligned_buffer.h"
#include "scan/bytes.h"
#include "scan/found_line.h"
#include "scan/mask.h"
#include "scan/state.h"

bool PassesLetterChecks(const unsigned char* window, std::size_t nWindow, std::int64_t lBase,
                        std::size_t p, std::size_t n, std::int64_t lMaskEnd) {
    const std::int64_t lAt = lBase + static_cast<std::int64_t>(p);
    if (bCheckLeft && lAt > 0 && lAt != lMaskEnd && IsLetter(window[p - 1])) return false;
    if (bCheckRight && p + n < nWindow && IsLetter(window[p + n])) return false;
    return true;
}

// The buffer is a window on the file: reads land in its region, which starts
// on a page boundary, and the window reaches back before the region by the
// bytes carried over from the previous fill (at most the string's length and
// one more). A start is tried once the byte after its occurrence is in the
// window (or the file has ended), so that "/r" sees the real next byte; the
// byte before the next start is carried, for "/l".
void ScanSequential(Finder& finder, const std::string& sText, const std::string& sFoundHead,
                    std::size_t nChunk, std::int64_t lStart, std::int64_t lMaskEnd) {
    const std::size_t n = sText.size();
    const std::size_t nPad = RoundUp(n + 1, SCAN_ALIGN);
    const AlignedBuffer buf = AllocAligned(nPad + nChunk);
    std::optional<Masker> masks;
    if (bOverwrite) masks.emplace(sText);
    // lMaskEnd moves on with each mask: the byte before an occurrence that
    // starts there is now an asterisk.

    unsigned char* const region = buf.get() + nPad;
    std::size_t nCarried = 0; // window bytes before the region
    std::size_t nFilled = 0;  // window bytes in the region
    FindState st;
    lFilePos = lStart;
    if (lStart > 0) {
        // The starts before lStart whose occurrence or next byte reaches it
        // are still to be tried, the byte before the first of them in front;
        // a start inside a masked occurrence is not.
        const std::int64_t lFirst =
            std::max({std::int64_t{0}, lStart - static_cast<std::int64_t>(n), lMaskEnd});
        const std::int64_t lFrom = std::max<std::int64_t>(0, lFirst - 1);
        const std::size_t nBack = static_cast<std::size_t>(lStart - lFrom);
        nCarried = theFile.ReadAt(region - nBack, nBack, lFrom);
        if (nCarried < nBack) return; // the file is shorter now: nothing is left
        st.nNext = static_cast<std::size_t>(lFirst - lFrom);
        theFile.SeekTo(lStart);
    }

    for (;;) {
        if (nFilled == nChunk) {
            // Carry what the next start still needs to just before the region.
            const unsigned char* window = region - nCarried;
            const std::size_t keep = st.nNext > 0 ? st.nNext - 1 : 0;
            const std::size_t nTail = nCarried + nFilled - keep;
            std::memmove(region - nTail, window + keep, nTail);
            nCarried = nTail;
            nFilled = 0;
            st.nNext -= keep;
        }
        EndIfInterrupted();
        const std::size_t got = theFile.Read(region + nFilled, nChunk - nFilled);
        const bool eof = got == 0;
        // The first bytes of the file tell which of the string's bytes are rare.
        if (lFilePos == 0) TuneFinder(finder, region, got);
        nFilled += got;
        lFilePos += static_cast<std::int64_t>(got);

        unsigned char* const window = region - nCarried;
        const std::size_t nWindow = nCarried + nFilled;
        const std::int64_t base = lFilePos - static_cast<std::int64_t>(nWindow);
        // Hold the last byte back until the next read shows what follows it.
        const std::size_t nSearchable = eof || nWindow == 0 ? nWindow : nWindow - 1;

        std::size_t p;
        while ((p = FindNext(finder, window, nSearchable, st)) != FIND_NONE) {
            if (!PassesLetterChecks(window, nWindow, base, p, n, lMaskEnd)) continue;
            bFound = 1;
            const std::int64_t lAt = base + static_cast<std::int64_t>(p);
            if (!bQuiet) WriteFound(sFoundHead, lAt);
            if (!masks) continue;
            if (MaskMatch(*masks, window + p, lAt) == MASK_FAILED) return;
            // An interrupt ends the run here, between two occurrences.
            EndIfInterrupted();
            lMaskEnd = lAt + static_cast<std::int64_t>(n);
            st = FindState{p + n, 0}; // the search goes on after the asterisks
        }
        if (eof) return;
    }
}
