#include "scan/scan.h"

#include <cstring>
#include <optional>

#include "platform/console.h"
#include "scan/aligned_buffer.h"
#include "scan/bytes.h"
#include "scan/finder.h"
#include "scan/mask.h"
#include "scan/state.h"

void ScanFile(const std::string& sText) {
    ScanFileChunked(sText, SCAN_CHUNK);
}

// The buffer is a window on the file: reads land in its region, which starts
// on a page boundary, and the window reaches back before the region by the
// bytes carried over from the previous fill (at most the string's length and
// one more). A start is tried once the byte after its occurrence is in the
// window (or the file has ended), so that "/r" sees the real next byte; the
// byte before the next start is carried, for "/l".
void ScanFileChunked(const std::string& sText, std::size_t nChunk) {
    const std::size_t n = sText.size();
    if (n == 0) return; // an empty string matches nowhere
    const auto* needle = reinterpret_cast<const unsigned char*>(sText.data());
    Finder finder;
    InitFinder(finder, needle, n);
    // The found line is this, the offset and a line end; made once per scan.
    const std::string sFoundHead = "\"" + sText + "\" found" + " @ " + "byte ";
    const std::size_t nPad = RoundUp(n + 1, SCAN_ALIGN);
    const AlignedBuffer buf = AllocAligned(nPad + nChunk);
    std::optional<MaskQueue> masks;
    if (bOverwrite) masks.emplace(sText, sFoundHead, nPad + nChunk);
    // File offset just past the latest masked occurrence: the byte before an
    // occurrence that starts there is now an asterisk.
    std::int64_t lMaskEnd = -1;
    unsigned char* const region = buf.get() + nPad;
    std::size_t nCarried = 0; // window bytes before the region
    std::size_t nFilled = 0;  // window bytes in the region
    FindState st;
    lFilePos = 0;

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
        const std::size_t got = theFile.Read(region + nFilled, nChunk - nFilled);
        const bool eof = got == 0;
        nFilled += got;
        lFilePos += static_cast<std::int64_t>(got);

        unsigned char* const window = region - nCarried;
        const std::size_t nWindow = nCarried + nFilled;
        const std::int64_t base = lFilePos - static_cast<std::int64_t>(nWindow);
        // Hold the last byte back until the next read shows what follows it.
        const std::size_t nSearchable = eof || nWindow == 0 ? nWindow : nWindow - 1;

        std::size_t p;
        while ((p = FindNext(finder, window, nSearchable, st)) != FIND_NONE) {
            const std::int64_t lAt = base + static_cast<std::int64_t>(p);
            if (bCheckLeft && lAt > 0 && lAt != lMaskEnd && IsLetter(window[p - 1])) continue;
            if (bCheckRight && p + n < nWindow && IsLetter(window[p + n])) continue;
            bFound = 1;
            if (!masks) {
                if (!bQuiet) theConsole << sFoundHead << lAt + 1 << '\n';
                continue;
            }
            // Its found line is written when it is masked.
            if (!QueueMask(*masks, window, base, p)) return;
            lMaskEnd = lAt + static_cast<std::int64_t>(n);
            st = FindState{p + n, 0}; // the search goes on after the asterisks
        }
        // What the window's occurrences become is settled before the next
        // read, so that a read error finds the report as far as here.
        if (masks && !FlushMasks(*masks)) return;
        if (eof) return;
    }
}
