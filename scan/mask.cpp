#include "scan/mask.h"

#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "scan/found_line.h"
#include "scan/state.h"

namespace {

// Writes as much of p as the system takes at lPos; 0 when it fails.
std::size_t WriteSome(const void* p, std::size_t n, std::int64_t lPos) {
    try {
        return theFile.WriteAt(p, n, lPos);
    } catch (const CFileException&) {
        return 0;
    }
}

// One asterisk at lPos; false when the system takes nothing.
bool WriteStar(std::int64_t lPos) {
    return WriteSome("*", 1, lPos) == 1;
}

// True when the file still holds the n bytes pSeen at lPos.
bool StillThere(const unsigned char* pSeen, std::size_t n, std::int64_t lPos, unsigned char* pBuf) {
    return theFile.ReadAt(pBuf, n, lPos) == n && std::memcmp(pBuf, pSeen, n) == 0;
}

void WriteProgress(const MaskQueue& q) {
    // One asterisk more than bytes written: the long-standing form.
    if (!bQuiet) theConsole << "wrote " << std::string_view(q.sStars) << "*\n";
}

// The occurrence at lStart after nDone of its bytes were written: the rest
// one byte a write, where a failed write keeps its place, so the next
// asterisk goes to the same place. With bThere false nothing is written and
// every byte fails.
std::int64_t MaskRest(std::int64_t lStart, std::size_t nDone, bool bThere, const MaskQueue& q) {
    const std::string& s = q.sText;
    bool bFailed = false;
    std::int64_t lPos = lStart + static_cast<std::int64_t>(nDone);
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (k >= nDone) {
            if (bThere && WriteStar(lPos)) {
                ++lPos;
            } else {
                theConsole << "ERROR: Could not write over " << s[k] << "!\n";
                bFailed = true;
            }
        }
        if (!bQuiet) {
            theConsole << (k == 0 ? "wrote *" : "*");
            if (k + 1 == s.size()) theConsole << "*\n";
        }
    }
    return bFailed ? MASK_FAILED : lStart + static_cast<std::int64_t>(s.size());
}

} // namespace

MaskQueue::MaskQueue(const std::string& s, const std::string& sHead, std::size_t nWindowMax)
    : sText(s), sFoundHead(sHead), sStars(s.size(), '*'), pScratch(AllocAligned(nWindowMax)) {}

std::int64_t MaskMatch(const unsigned char* pSeen, std::int64_t lStart, MaskQueue& q) {
    const std::size_t n = q.sText.size();
    // Another process may have truncated or rewritten the file since it was
    // read: only bytes still as read are masked, checked right before the
    // write.
    const bool bThere = StillThere(pSeen, n, lStart, q.pScratch.get());
    const std::size_t nDone = bThere ? WriteSome(q.sStars.data(), n, lStart) : 0;
    if (nDone == n) {
        WriteProgress(q);
        return lStart + static_cast<std::int64_t>(n);
    }
    return MaskRest(lStart, nDone, bThere, q);
}

bool QueueMask(MaskQueue& q, const unsigned char* pWindow, std::int64_t lBase, std::size_t p) {
    if (q.nCount > 0) {
        const std::size_t end = q.aAt[q.nCount - 1] + q.sText.size();
        const bool bSameWindow = pWindow == q.pWindow && lBase == q.lBase;
        if (!bSameWindow || q.nCount == MASK_BATCH || p - end > MASK_GAP) {
            if (!FlushMasks(q)) return false;
        }
    }
    q.pWindow = pWindow;
    q.lBase = lBase;
    q.aAt[q.nCount++] = p;
    return true;
}

bool FlushMasks(MaskQueue& q) {
    const std::size_t nCount = q.nCount;
    q.nCount = 0;
    if (nCount == 0) return true;
    const std::size_t n = q.sText.size();
    const std::size_t first = q.aAt[0];
    const std::size_t span = q.aAt[nCount - 1] + n - first;
    const std::int64_t lStart = q.lBase + static_cast<std::int64_t>(first);
    unsigned char* const scratch = q.pScratch.get();

    // The whole span as read, the bytes between the occurrences included, or
    // nothing is written by this write; then the asterisks go straight in.
    std::size_t nDone = 0;
    if (StillThere(q.pWindow + first, span, lStart, scratch)) {
        for (std::size_t i = 0; i < nCount; ++i) std::memset(scratch + q.aAt[i] - first, '*', n);
        nDone = WriteSome(scratch, span, lStart);
    }

    for (std::size_t i = 0; i < nCount; ++i) {
        const std::size_t off = q.aAt[i] - first;
        const std::int64_t lAt = lStart + static_cast<std::int64_t>(off);
        if (!bQuiet) WriteFound(q.sFoundHead, lAt);
        if (off + n <= nDone) {
            WriteProgress(q);
            continue;
        }
        const std::int64_t r = off < nDone ? MaskRest(lAt, nDone - off, true, q)
                                           : MaskMatch(q.pWindow + q.aAt[i], lAt, q);
        if (r == MASK_FAILED) return false;
    }
    return true;
}
