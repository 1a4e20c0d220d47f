// The mapped store: each occurrence checked and filled with asterisks
// through a shared mapping of a window of the file, nanoseconds apart with
// no system call between; what the mapping cannot take goes to the
// positioned store.
#include <algorithm>

#include "scan/mask_steps.h"

namespace {

// The MASK_WINDOW boundary at or before lPos, and the one at or after it.
std::int64_t WindowFloor(std::int64_t lPos) {
    constexpr auto W = static_cast<std::int64_t>(MASK_WINDOW);
    return lPos / W * W;
}
std::int64_t WindowCeil(std::int64_t lPos) {
    constexpr auto W = static_cast<std::int64_t>(MASK_WINDOW);
    return WindowFloor(lPos + W - 1);
}

// The window of the file that holds [lStart, lEnd), on MASK_WINDOW
// boundaries: spanning MASK_SPAN, or to past the file's end, where views
// may span files and masks have not come dense; else, or where that is
// refused, the smallest.
bool MapAround(Masker& m, std::int64_t lStart, std::int64_t lEnd) {
    const std::int64_t lFrom = WindowFloor(lStart);
    const std::int64_t lTo = WindowCeil(lEnd);
    SettleBehind(m);
    m.lViewFrom = lFrom;
    m.nInView = 0;
    m.bSpanning = false;
    if (VIEWS_SPAN_FILES && !m.bDense) {
        const std::int64_t lFar = WindowFloor(
            std::min(lFrom + MASK_SPAN, m.file.RegularSize() + std::int64_t{MASK_WINDOW}));
        m.bSpanning = lFar > lTo && m.view.Map(lFrom, static_cast<std::size_t>(lFar - lFrom));
    }
    return m.bSpanning || m.view.Map(lFrom, static_cast<std::size_t>(lTo - lFrom));
}

// Counts a mask through a spanning view; masks denser than MASK_DENSE a
// MASK_WINDOW since its start end it, and spanning, for the run.
void CountSpanned(Masker& m, std::int64_t lStart) {
    if (!m.bSpanning) return;
    const auto nWindows = static_cast<std::size_t>((lStart - m.lViewFrom) / MASK_WINDOW) + 1;
    if (++m.nInView <= MASK_DENSE * nWindows) return;
    m.bDense = true;
    m.bSpanning = false;
    SettleBehind(m);
    m.view.Unmap();
}

ScanStep MaskInView(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    CFileView::Outcome o = m.view.CheckAndFill(lStart, pSeen, n, MASK_BYTE);
    if (o.check == CFileView::fault) {
        // A page that faults at the check is past the end of a file
        // shortened meanwhile, or one whose read failed; the file's size
        // cannot tell, since another process may have written it anew
        // since. A read of the bytes tells: one that fails is the read
        // error, one that comes short or with other bytes says the
        // occurrence is gone. Where they are back as they were, they are
        // checked and stored through the view once more, never by a write,
        // which would lengthen the file again if it were cut right before
        // it; a page that faults again gets no asterisk.
        if (!StillAsRead(m, pSeen, lStart)) return FailEveryByte(m, lStart);
        o = m.view.CheckAndFill(lStart, pSeen, n, MASK_BYTE);
        if (o.check == CFileView::fault) return FailEveryByte(m, lStart);
    }
    if (o.nStored == n) {
        WriteProgress(m, 0, n);
        return ScanStep::goOn;
    }
    if (o.check != CFileView::same) return FailEveryByte(m, lStart);
    // A page faulted at the fill: the file was shortened right then, or the
    // device has no room for a whole page, where a write of the occurrence's
    // bytes alone may still fit. The rest goes by positioned writes.
    return MaskRestChecked(m, pSeen, lStart, o.nStored, false);
}

ScanStep MaskOne(Masker& m, const unsigned char* pSeen, std::int64_t lStart, std::int64_t lEnd) {
    if (!m.bRegular) return MaskByWrite(m, pSeen, lStart);
    CountSpanned(m, lStart);
    if (!m.view.Covers(lStart, m.sText.size())) {
        // A window the system refused is written; the next one is mapped
        // again, which may succeed where memory or a limit stood in the way.
        const std::int64_t lWindow = WindowFloor(lStart);
        if (lWindow == m.lRefused) return MaskByWrite(m, pSeen, lStart);
        if (!MapAround(m, lStart, lEnd)) {
            m.lRefused = lWindow;
            return MaskByWrite(m, pSeen, lStart);
        }
    }
    // A view that ends at the file's end, as some systems map them, leaves
    // out an occurrence that the file no longer holds whole.
    if (!m.view.Covers(lStart, m.sText.size())) return FailEveryByte(m, lStart);
    return MaskInView(m, pSeen, lStart);
}

} // namespace

Masker::Masker(CFile& f, const std::string& s, ReportSink& r)
    : file(f), sText(s), sStars(s.size(), MASK_BYTE), sink(r), sScratch(s.size(), '\0'),
      bRegular(f.RegularSize() >= 0), view(f) {}

ScanStep MaskMatch(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::int64_t lEnd = lStart + static_cast<std::int64_t>(m.sText.size());
    WriteBehind(m, lStart, lEnd);
    return MaskOne(m, pSeen, lStart, lEnd);
}
