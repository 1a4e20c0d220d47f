#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "scan/scan.h"
#include "scan/state.h"

namespace {

// One asterisk at lPos; false when the system takes nothing.
bool WriteStar(std::int64_t lPos) {
    try {
        return theFile.WriteAt("*", 1, lPos) == 1;
    } catch (const CFileException&) {
        return false;
    }
}

} // namespace

std::int64_t MaskMatch(const unsigned char* pSeen, std::int64_t lStart, const std::string& sText,
                       MaskBuffers& work) {
    const std::size_t n = sText.size();
    // Another process may have truncated or rewritten the file since it was
    // read: only bytes still as read are masked, and the check stands right
    // before the write.
    const bool bThere = theFile.ReadAt(work.sCheck.data(), n, lStart) == n &&
                        std::memcmp(work.sCheck.data(), pSeen, n) == 0;
    std::size_t nDone = 0;
    if (bThere) {
        try {
            nDone = theFile.WriteAt(work.sStars.data(), n, lStart);
        } catch (const CFileException&) {
            nDone = 0;
        }
    }
    if (nDone == n) {
        // One asterisk more than bytes written: the long-standing form.
        if (!bQuiet) theConsole << "wrote " << std::string_view(work.sStars) << "*\n";
        return lStart + static_cast<std::int64_t>(n);
    }

    // What the single write did not take goes one byte a write: a failed one
    // keeps its place, so the next asterisk goes to the same place.
    bool bFailed = false;
    std::int64_t lPos = lStart + static_cast<std::int64_t>(nDone);
    for (std::size_t k = 0; k < n; ++k) {
        if (k >= nDone) {
            if (bThere && WriteStar(lPos)) {
                ++lPos;
            } else {
                theConsole << "ERROR: Could not write over " << sText[k] << "!\n";
                bFailed = true;
            }
        }
        if (!bQuiet) {
            theConsole << (k == 0 ? "wrote *" : "*");
            if (k + 1 == n) theConsole << "*\n";
        }
    }
    return bFailed ? MASK_FAILED : lStart + static_cast<std::int64_t>(n);
}
