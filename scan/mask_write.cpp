// The positioned store: each occurrence read back and written with
// positioned writes of its own bytes alone, where the system refuses the
// mapping of a window, on a device, and for the rest of an occurrence whose
// store through a view did not take all of it.
#include <cstring>

#include "scan/mask_steps.h"

namespace {

// Writes as much of p as the system takes at lPos; 0 when it fails.
std::size_t WriteSome(CFile& file, const void* p, std::size_t n, std::int64_t lPos) {
    try {
        return file.WriteAt(p, n, lPos);
    } catch (const CFileException&) {
        return 0;
    }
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

} // namespace

bool StillAsRead(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    return m.file.ReadAt(m.sScratch.data(), n, lStart) == n &&
           std::memcmp(m.sScratch.data(), pSeen, n) == 0;
}

ScanStep FailEveryByte(const Masker& m, std::int64_t lStart) {
    return MaskRest(m, lStart, 0, [](std::int64_t, std::size_t) { return std::size_t{0}; });
}

// Each stretch is read back right before it is written, and only the
// leading bytes that are still as read get asterisks. A byte that another
// process changed, or cut away and wrote anew, keeps what it holds now. A
// write of several bytes that fails says nothing of which byte refused it,
// as a locked region or a bad sector refuses the whole write: from then on
// one byte goes a write, so that each error line names a byte that was not
// written.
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

ScanStep MaskByWrite(Masker& m, const unsigned char* pSeen, std::int64_t lStart) {
    const std::size_t n = m.sText.size();
    if (!StillAsRead(m, pSeen, lStart)) return FailEveryByte(m, lStart);
    const std::size_t nDone = WriteSome(m.file, m.sStars.data(), n, lStart);
    if (nDone == n) {
        WriteProgress(m, 0, n);
        return ScanStep::goOn;
    }
    return MaskRestChecked(m, pSeen, lStart, nDone, nDone == 0);
}
