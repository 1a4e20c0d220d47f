#include "scan/mask.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/console.h"

namespace {

// Writes as much of p as the system takes at lPos; 0 when it fails.
std::size_t WriteSome(CFile& file, const void* p, std::size_t n, std::int64_t lPos) {
    try {
        return file.WriteAt(p, n, lPos);
    } catch (const CFileException&) {
        return 0;
    }
}

void WriteProgress(const Masker& m) {
    // One asterisk more than bytes written: the long-standing form.
    if (!m.bQuiet) theConsole << "wrote " << std::string_view(m.sStars) << "*\n";
}

// The occurrence at lStart after nDone of its bytes were written: the rest
// one byte at a time, where a byte that fails keeps its place, so the next
// asterisk goes to the same place. pfnStar stores one asterisk and says
// whether it is in the file. With bThere false nothing is written and every
// byte fails.
template <typename StoreStar>
ScanStep MaskRest(std::int64_t lStart, std::size_t nDone, bool bThere, const Masker& m,
                  StoreStar&& pfnStar) {
    const std::string& s = m.sText;
    bool bFailed = false;
    std::int64_t lPos = lStart + static_cast<std::int64_t>(nDone);
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (k >= nDone) {
            if (bThere && pfnStar(lPos)) {
                ++lPos;
            } else {
                theConsole << "ERROR: Could not write over " << s[k] << "!\n";
                bFailed = true;
            }
        }
        if (!m.bQuiet) {
            theConsole << (k == 0 ? "wrote *" : "*");
            if (k + 1 == s.size()) theConsole << "*\n";
        }
    }
    return bFailed ? MASK_FAILED : ScanStep::goOn;
}

// The occurrence at lStart is no longer there as read: nothing is written,
// and every byte is reported.
ScanStep FailEveryByte(const Masker& m, std::int64_t lStart) {
    return MaskRest(lStart, 0, false, m, [](std::int64_t) { return false; });
}

// One positioned write of the occurrence's bytes, checked right before by a
// positioned read of them; what the write does not take goes one byte a
// write.
ScanStep MaskByWrite(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    const bool bThere = m.file.ReadAt(m.sScratch.data(), n, lStart) == n &&
                        std::memcmp(m.sScratch.data(), pSeen, n) == 0;
    const std::size_t nDone = bThere ? WriteSome(m.file, m.sStars.data(), n, lStart) : 0;
    if (nDone == n) {
        WriteProgress(m);
        return ScanStep::goOn;
    }
    return MaskRest(lStart, nDone, bThere, m,
                    [&m](std::int64_t lPos) { return WriteSome(m.file, "*", 1, lPos) == 1; });
}

// The window of the file that holds [lStart, lEnd), on MASK_WINDOW
// boundaries.
bool MapAround(Masker& m, std::int64_t lStart, std::int64_t lEnd) {
    constexpr std::int64_t W = MASK_WINDOW;
    const std::int64_t lFrom = lStart / W * W;
    const std::int64_t lTo = (lEnd + W - 1) / W * W;
    return m.view.Map(lFrom, static_cast<std::size_t>(lTo - lFrom));
}

ScanStep MaskInView(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    const std::int64_t lEnd = lStart + static_cast<std::int64_t>(n);
    const CFileView::Outcome o = m.view.CheckAndFill(lStart, pSeen, n, '*');
    if (o.nStored == n) {
        WriteProgress(m);
        return ScanStep::goOn;
    }
    // A page that faults at the check is past the end of a file shortened
    // meanwhile, or one whose read failed.
    if (o.check == CFileView::fault && m.file.RegularSize() >= lEnd)
        throw CFileException(CFileException::generic, EIO);
    if (o.check != CFileView::same) return FailEveryByte(m, lStart);
    // A page faulted at the fill: the file was shortened right then, or the
    // device has no room for the page. A byte past the end would be dropped,
    // not written, so the end is asked first.
    return MaskRest(lStart, o.nStored, true, m, [&m](std::int64_t lPos) {
        return lPos < m.file.RegularSize() && m.view.Fill(lPos, 1, '*') == 1;
    });
}

} // namespace

Masker::Masker(CFile& f, const std::string& s, bool bQuietRun)
    : file(f), sText(s), sStars(s.size(), '*'), bQuiet(bQuietRun), sScratch(s.size(), '\0'),
      view(f), bMapping(f.RegularSize() >= 0) {}

ScanStep MaskMatch(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::int64_t lEnd = lStart + static_cast<std::int64_t>(m.sText.size());
    if (m.bMapping && !m.view.Covers(lStart, m.sText.size()))
        m.bMapping = MapAround(m, lStart, lEnd);
    if (!m.bMapping) return MaskByWrite(m, pSeen, lStart);
    // A view that ends at the file's end, as some systems map them, leaves
    // out an occurrence that the file no longer holds whole.
    if (!m.view.Covers(lStart, m.sText.size())) return FailEveryByte(m, lStart);
    return MaskInView(m, pSeen, lStart);
}
