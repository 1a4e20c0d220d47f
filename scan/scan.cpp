#include "scan/scan.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/console.h"
#include "scan/bytes.h"
#include "scan/finder.h"
#include "scan/state.h"

namespace {

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

AlignedBuffer AllocAligned(std::size_t nBytes) {
    void* p = std::aligned_alloc(SCAN_ALIGN, RoundUp(nBytes, SCAN_ALIGN));
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBuffer(static_cast<unsigned char*>(p));
}

} // namespace

void ScanFile(const std::string& sText) {
    ScanFileChunked(sText, SCAN_CHUNK);
}

// The buffer is a window on the file: reads land in its region, which starts
// on a page boundary, and the window reaches back before the region by the
// bytes carried over from the previous fill (at most the string's length and
// one more). A start is tried once the byte after its occurrence is in the
// window (or the file has ended), so that "/r" sees the real next byte; the
// byte before the next start is carried, for "/l". A kernel copy into a
// page-aligned place at an aligned file offset runs several times faster
// than one that is not.
void ScanFileChunked(const std::string& sText, std::size_t nChunk) {
    const std::size_t n = sText.size();
    if (n == 0) return; // an empty string matches nowhere
    const auto* needle = reinterpret_cast<const unsigned char*>(sText.data());
    Finder finder;
    InitFinder(finder, needle, n);
    // The found line is this, the offset and a line end; made once per scan.
    const std::string sFoundHead = "\"" + sText + "\" found" + " @ " + "byte ";
    MaskBuffers maskWork(bOverwrite ? n : 0);

    const std::size_t nPad = RoundUp(n + 1, SCAN_ALIGN);
    const AlignedBuffer buf = AllocAligned(nPad + nChunk);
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
            if (bCheckLeft && lAt > 0 && IsLetter(window[p - 1])) continue;
            if (bCheckRight && p + n < nWindow && IsLetter(window[p + n])) continue;
            if (!bQuiet) theConsole << sFoundHead << lAt + 1 << '\n';
            bFound = 1;
            if (bOverwrite) {
                if (MaskMatch(window + p, lAt, sText, maskWork) == MASK_FAILED) return;
                // The window now shows the asterisks, and the search goes on
                // after them.
                std::memset(window + p, '*', n);
                st = FindState{p + n, 0};
            }
        }
        if (eof) return;
    }
}
