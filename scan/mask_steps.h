// The steps that the masker's stores share: the positioned store that the
// mapped one falls back on, the report of bytes that fail, and the
// hand-over's wait before a view is mapped anew. Only the masker's files
// include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/mask.h"

// The string's bytes [from, to) are stored.
inline void WriteProgress(const Masker& m, std::size_t from, std::size_t to) {
    if (from != to) m.sink.Masked(from, to);
}

// Whether the file still holds, at lStart, the occurrence's bytes as read
// (pSeen): a positioned read of them that fails, comes short or differs
// says not.
bool StillAsRead(Masker& m, const unsigned char* pSeen, std::int64_t lStart);

// The occurrence at lStart is no longer there as read: nothing is written,
// and every byte is reported.
ScanStep FailEveryByte(const Masker& m, std::int64_t lStart);

// The rest of an occurrence whose bytes as read are pSeen, after nDone of
// them were stored, by positioned writes each checked by a read right
// before it; bOneByOne: a byte a write from the start, since the write
// before failed whole.
ScanStep MaskRestChecked(Masker& m, const unsigned char* pSeen, std::int64_t lStart,
                         std::size_t nDone, bool bOneByOne);

// One positioned write of the occurrence's bytes, checked right before by a
// positioned read of them.
ScanStep MaskByWrite(Masker& m, const unsigned char* pSeen, std::int64_t lStart);

// Before the view is mapped anew, or let go: a stretch of masks left
// waiting for the device is handed on here, and one that another thread
// hands on is waited for, since it lets go of the view's pages.
void SettleBehind(Masker& m);

// The stores of the masks up to the one at [lStart, lEnd) go to the device
// once they lie WRITE_BEHIND behind it.
void WriteBehind(Masker& m, std::int64_t lStart, std::int64_t lEnd);
