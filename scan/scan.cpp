#include "scan/scan.h"

#include <cstring>
#include <memory>

#include "platform/console.h"
#include "scan/bytes.h"
#include "scan/finder.h"
#include "scan/state.h"

void ScanFile(const std::string& sText) {
    ScanFileChunked(sText, SCAN_CHUNK);
}

// The buffer is a window on the file: buf[0] lies at lFilePos - fill. Each
// read appends to it; a start is tried once the byte after its occurrence is
// in the window (or the file has ended), so that "/r" sees the real next
// byte. Before the next read the window slides down to the byte before the
// next start, which keeps the left neighbour that "/l" looks at.
void ScanFileChunked(const std::string& sText, std::size_t nChunk) {
    const std::size_t n = sText.size();
    if (n == 0) return; // an empty string matches nowhere
    const auto* needle = reinterpret_cast<const unsigned char*>(sText.data());
    Finder finder;
    InitFinder(finder, needle, n);
    // The found line is this, the offset and a line end; made once per scan.
    const std::string sFoundHead = "\"" + sText + "\" found" + " @ " + "byte ";

    const std::size_t nCap = nChunk + n + 1;
    const std::unique_ptr<unsigned char[]> buf(new unsigned char[nCap]);
    std::size_t fill = 0;
    FindState st;
    lFilePos = 0;

    for (;;) {
        const std::size_t got = theFile.Read(buf.get() + fill, nCap - fill);
        const bool eof = got == 0;
        fill += got;
        lFilePos += static_cast<std::int64_t>(got);
        const std::int64_t base = lFilePos - static_cast<std::int64_t>(fill);
        // Hold the last byte back until the next read shows what follows it.
        const std::size_t hay = eof || fill == 0 ? fill : fill - 1;

        std::size_t p;
        while ((p = FindNext(finder, buf.get(), hay, st)) != FIND_NONE) {
            if (bCheckLeft && base + static_cast<std::int64_t>(p) > 0 && IsLetter(buf[p - 1]))
                continue;
            if (bCheckRight && p + n < fill && IsLetter(buf[p + n])) continue;
            if (!bQuiet)
                theConsole << sFoundHead << base + static_cast<std::int64_t>(p) + 1 << '\n';
            bFound = 1;
            if (bOverwrite) {
                if (MaskMatch(p, fill, n, sText) == MASK_FAILED) return;
                // Back to where reading left off; the window now shows the
                // asterisks, and the search goes on after them.
                theFile.Seek(static_cast<std::int64_t>(fill - (p + n)));
                std::memset(buf.get() + p, '*', n);
                st = FindState{p + n, 0};
            }
        }
        if (eof) return;

        const std::size_t keep = st.nNext > 0 ? st.nNext - 1 : 0;
        std::memmove(buf.get(), buf.get() + keep, fill - keep);
        fill -= keep;
        st.nNext -= keep;
    }
}
