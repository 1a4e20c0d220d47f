// Masking accepted occurrences in place with asterisks, in file order.
//
// The occurrences accepted in one window wait in a queue and are masked
// together: one positioned read checks that the file still holds what was
// read there, and one positioned write puts the asterisks in. Only when that
// check or that write falls short are the occurrences masked one at a time,
// each checked and written alone, and what an occurrence's write does not
// take goes one byte a write. The lines, the status and the file's bytes are
// then the same as with one write per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/aligned_buffer.h"

// MaskMatch's result when a byte could not be written; never a position.
constexpr std::int64_t MASK_FAILED = -99;

// Occurrences a queue holds at most, and the most bytes between two of them
// that are still masked by the same write.
constexpr std::size_t MASK_BATCH = 1024;
constexpr std::size_t MASK_GAP = 4096;

struct MaskQueue {
    // sFoundHead is the found line up to its offset; nWindowMax the largest
    // window an occurrence may come from.
    MaskQueue(const std::string& sText, const std::string& sFoundHead, std::size_t nWindowMax);

    const std::string& sText;
    const std::string& sFoundHead;
    const std::string sStars; // the string's length in asterisks
    AlignedBuffer pScratch;   // the file's bytes read back
    const unsigned char* pWindow = nullptr;
    std::int64_t lBase = 0; // file offset of pWindow[0]
    std::size_t nCount = 0;
    std::size_t aAt[MASK_BATCH] = {};
};

// Queues the accepted occurrence at pWindow[p], pWindow[0] lying at file
// offset lBase; masks what the queue held first when p does not go with it.
// Returns false when a masking failed: the scan is over and p is dropped.
bool QueueMask(MaskQueue& q, const unsigned char* pWindow, std::int64_t lBase, std::size_t p);

// Writes the found lines of the queued occurrences and masks them. Returns
// false when a masking failed; the occurrences after that one are dropped.
bool FlushMasks(MaskQueue& q);

// Masks the one occurrence at file offset lStart whose bytes as read are
// pSeen, if those bytes are still there. Returns the offset just past it, or
// MASK_FAILED.
std::int64_t MaskMatch(const unsigned char* pSeen, std::int64_t lStart, MaskQueue& q);
