#include "scan/mask.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/thread.h"

namespace {

// Where a stretch of masks due for the device stands, while the threads run.
constexpr std::uint32_t BEHIND_NONE = 0;
constexpr std::uint32_t BEHIND_DUE = 1;   // it waits in [lDueFrom, lDueTo)
constexpr std::uint32_t BEHIND_TAKEN = 2; // a thread hands it on

// Writes as much of p as the system takes at lPos; 0 when it fails.
std::size_t WriteSome(CFile& file, const void* p, std::size_t n, std::int64_t lPos) {
    try {
        return file.WriteAt(p, n, lPos);
    } catch (const CFileException&) {
        return 0;
    }
}

// The string's bytes [from, to) are stored.
void WriteProgress(const Masker& m, std::size_t from, std::size_t to) {
    if (from != to) m.sink.Masked(from, to);
}

// The occurrence at lStart after its first nDone bytes were stored: the rest
// as pfnStore(lPos, nLeft) stores them, which stores up to nLeft asterisks
// from lPos on and returns how many. Where it stores none, that byte fails
// and keeps its place, so the next asterisk goes to the same place. Writes
// the progress and the error of every byte.
template <typename Store>
ScanStep MaskRest(const Masker& m, std::int64_t lStart, std::size_t nDone, Store&& pfnStore) {
    const std::string& s = m.sText;
    bool bFailed = false;
    std::int64_t lPos = lStart + static_cast<std::int64_t>(nDone);
    WriteProgress(m, 0, nDone);
    for (std::size_t k = nDone; k < s.size();) {
        const std::size_t nStored = pfnStore(lPos, s.size() - k);
        lPos += static_cast<std::int64_t>(nStored);
        WriteProgress(m, k, k + nStored);
        k += nStored;
        if (nStored == 0) {
            m.sink.MaskFailed(k);
            bFailed = true;
            WriteProgress(m, k, k + 1);
            ++k;
        }
    }
    return bFailed ? MASK_FAILED : ScanStep::goOn;
}

// The occurrence at lStart is no longer there as read: nothing is written,
// and every byte is reported.
ScanStep FailEveryByte(const Masker& m, std::int64_t lStart) {
    return MaskRest(m, lStart, 0, [](std::int64_t, std::size_t) { return std::size_t{0}; });
}

// Stores the leading bytes of [lPos, lPos + nLeft) that still hold what
// was read there with one positioned write, read back right before it; how
// many it stored.
std::size_t StoreChecked(Masker& m, const unsigned char* pSeen, std::int64_t lStart,
                         std::int64_t lPos, std::size_t nLeft) {
    const unsigned char* pWas = pSeen + (lPos - lStart);
    const std::size_t got = m.file.ReadAt(m.sScratch.data(), nLeft, lPos);
    std::size_t nSame = 0;
    while (nSame < got && static_cast<unsigned char>(m.sScratch[nSame]) == pWas[nSame]) ++nSame;
    return nSame > 0 ? WriteSome(m.file, m.sStars.data(), nSame, lPos) : 0;
}

// The rest of an occurrence whose bytes as read are pSeen, after a write or
// a store that did not take all of it: each stretch is read back right
// before it is written, and only the leading bytes that are still as read
// get asterisks. A byte that another process changed, or cut away and wrote
// anew, keeps what it holds now. A write of several bytes that fails says
// nothing of which byte refused it, as a locked region or a bad sector
// refuses the whole write: from then on one byte goes a write, so that each
// error line names a byte that was not written. bOneByOne starts so when
// the write before already failed whole.
ScanStep MaskRestChecked(Masker& m, const unsigned char* pSeen, std::int64_t lStart,
                         std::size_t nDone, bool bOneByOne) {
    return MaskRest(m, lStart, nDone, [&](std::int64_t lPos, std::size_t nLeft) {
        if (!bOneByOne) {
            const std::size_t nStored = StoreChecked(m, pSeen, lStart, lPos, nLeft);
            if (nStored > 0 || nLeft == 1) return nStored;
            bOneByOne = true;
        }
        return StoreChecked(m, pSeen, lStart, lPos, 1);
    });
}

// One positioned write of the occurrence's bytes, checked right before by a
// positioned read of them.
ScanStep MaskByWrite(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    const bool bThere = m.file.ReadAt(m.sScratch.data(), n, lStart) == n &&
                        std::memcmp(m.sScratch.data(), pSeen, n) == 0;
    if (!bThere) return FailEveryByte(m, lStart);
    const std::size_t nDone = WriteSome(m.file, m.sStars.data(), n, lStart);
    if (nDone == n) {
        WriteProgress(m, 0, n);
        return ScanStep::goOn;
    }
    return MaskRestChecked(m, pSeen, lStart, nDone, nDone == 0);
}

// Before the view is mapped anew: a stretch left waiting is handed on here,
// and one that another thread hands on is waited for, since it lets go of
// the view's pages.
void SettleBehind(Masker& m) {
    if (!m.bBehindElsewhere) return;
    HandBehind(m);
    for (std::uint32_t now; (now = m.behind.load(std::memory_order_acquire)) != BEHIND_NONE;)
        WaitWhile(m.behind, now);
}

// The window of the file that holds [lStart, lEnd), on MASK_WINDOW
// boundaries: spanning MASK_SPAN, or to past the file's end, where views
// may span files and masks have not come dense; else, or where that is
// refused, the smallest.
bool MapAround(Masker& m, std::int64_t lStart, std::int64_t lEnd) {
    constexpr std::int64_t W = MASK_WINDOW;
    const std::int64_t lFrom = lStart / W * W;
    const std::int64_t lTo = (lEnd + W - 1) / W * W;
    SettleBehind(m);
    m.lViewFrom = lFrom;
    m.nInView = 0;
    m.bSpanning = false;
    if (VIEWS_SPAN_FILES && !m.bDense) {
        const std::int64_t lFar = std::min(lFrom + MASK_SPAN, m.file.RegularSize() + W) / W * W;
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
    CFileView::Outcome o = m.view.CheckAndFill(lStart, pSeen, n, '*');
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
        const bool bThere = m.file.ReadAt(m.sScratch.data(), n, lStart) == n &&
                            std::memcmp(m.sScratch.data(), pSeen, n) == 0;
        if (!bThere) return FailEveryByte(m, lStart);
        o = m.view.CheckAndFill(lStart, pSeen, n, '*');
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

// Hands [lFrom, lTo) to the device, or, while the threads run, leaves it for
// HandBehind. One left before that no other thread took, as while they all
// wait for the writing, is handed on here first, and one that another
// thread still hands on is waited for: the masks never run more than two
// stretches ahead of the device, and the view holds about as many of the
// file's pages as on one CPU. (Left to grow meanwhile, the stretches of a
// rare string's 6139 masks in 600 MiB came 30 MiB long, and the view's pages
// took 170 MiB with 7 CPUs, against 21 MiB on one.)
void HandOn(Masker& m, std::int64_t lFrom, std::int64_t lTo) {
    if (!m.bBehindElsewhere) {
        m.view.WriteBehind(lFrom, lTo);
        return;
    }
    SettleBehind(m);
    m.lDueFrom = lFrom;
    m.lDueTo = lTo;
    m.behind.store(BEHIND_DUE, std::memory_order_release);
}

// The stores of the masks go to the device once they lie WRITE_BEHIND
// behind the next one, so that it writes while the search goes on, and the
// flush at the end waits on the last stretch's alone (a rare string's masks
// spread over a large file, written one page after another at the flush,
// took longer than its search: its rows of bench/run.sh). While the threads
// run, the stretch is left to the next of them that ends a block, outside
// the writing in order, which one thread does at a time: there the
// hand-overs, each waiting on every processor's answer to the unmapping,
// took 32 to 36 ms of the 60 to 69 that masking 1388 times in 1 GiB of code
// took (its search 38), and the threads waited on them. Handed on by the
// others, that run took 62.9 ms against 71.1, and masking "the" in 64 MiB
// 85.5 against 98.4, 97.7 on one CPU (on disk, runs of each taken in turn).
void WriteBehind(Masker& m, std::int64_t lStart, std::int64_t lEnd) {
    if (m.lUnwrittenFrom >= 0 && lStart - m.lUnwrittenFrom >= WRITE_BEHIND) {
        HandOn(m, m.lUnwrittenFrom, m.lUnwrittenTo);
        m.lUnwrittenFrom = -1;
    }
    if (m.lUnwrittenFrom < 0) m.lUnwrittenFrom = lStart;
    m.lUnwrittenTo = lEnd;
}

ScanStep MaskOne(Masker& m, const unsigned char* pSeen, std::int64_t lStart, std::int64_t lEnd) {
    if (!m.bRegular) return MaskByWrite(m, pSeen, lStart);
    CountSpanned(m, lStart);
    if (!m.view.Covers(lStart, m.sText.size())) {
        // A window the system refused is written; the next one is mapped
        // again, which may succeed where memory or a limit stood in the way.
        constexpr std::int64_t W = MASK_WINDOW;
        const std::int64_t lWindow = lStart / W * W;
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
    : file(f), sText(s), sStars(s.size(), '*'), sink(r), sScratch(s.size(), '\0'), view(f),
      bRegular(f.RegularSize() >= 0) {}

ScanStep MaskMatch(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::int64_t lEnd = lStart + static_cast<std::int64_t>(m.sText.size());
    WriteBehind(m, lStart, lEnd);
    return MaskOne(m, pSeen, lStart, lEnd);
}

void HandBehindElsewhere(Masker& m, bool bOn) {
    if (!bOn) HandBehind(m);
    m.bBehindElsewhere = bOn;
}

void HandBehind(Masker& m) {
    std::uint32_t due = BEHIND_DUE;
    if (m.behind.load(std::memory_order_relaxed) != BEHIND_DUE ||
        !m.behind.compare_exchange_strong(due, BEHIND_TAKEN, std::memory_order_acquire))
        return;
    m.view.WriteBehind(m.lDueFrom, m.lDueTo);
    m.behind.store(BEHIND_NONE, std::memory_order_release);
}
