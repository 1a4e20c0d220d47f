#include "platform/console.h"
#include "scan/scan.h"
#include "scan/state.h"

std::int64_t MaskMatch(std::size_t nIndex, std::size_t nCount, std::size_t nLength,
                       const std::string& sText) {
    const std::int64_t lStart =
        theFile.Seek(static_cast<std::int64_t>(nIndex) - static_cast<std::int64_t>(nCount));
    static const char cMask = '*';
    bool bFailed = false;
    for (std::size_t k = 0; k < nLength; ++k) {
        // One byte a write: a failed one leaves the position, so the next
        // asterisk goes to the same place.
        try {
            theFile.Write(&cMask, 1);
        } catch (const CFileException&) {
            theConsole << "ERROR: Could not write over " << sText[k] << "!\n";
            bFailed = true;
        }
        if (!bQuiet) {
            // One asterisk more than bytes written: the long-standing form.
            theConsole << (k == 0 ? "wrote *" : "*");
            if (k + 1 == nLength) theConsole << "*\n";
        }
    }
    return bFailed ? MASK_FAILED : lStart + static_cast<std::int64_t>(nLength);
}
