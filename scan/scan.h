// The scan of the open file and the masking of what it accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes asked for by each read. Each read lands on a page boundary of the
// buffer at a file offset that is a multiple of this.
constexpr std::size_t SCAN_CHUNK = 256 * 1024;
constexpr std::size_t SCAN_ALIGN = 4096;

// MaskMatch's result when a byte could not be written; never a position.
constexpr std::int64_t MASK_FAILED = -99;

// Scans theFile, open and at its start, for sText; writes a found line per
// accepted occurrence, sets bFound, and with bOverwrite masks each one.
void ScanFile(const std::string& sText);

// The same with reads of at most nChunk bytes.
void ScanFileChunked(const std::string& sText, std::size_t nChunk);

// What MaskMatch needs besides the occurrence, made once per scan: the
// string's length in asterisks, and room to read the occurrence back.
struct MaskBuffers {
    explicit MaskBuffers(std::size_t n) : sStars(n, '*'), sCheck(n, '\0') {}
    std::string sStars;
    std::string sCheck;
};

// Overwrites the occurrence of sText at file offset lStart, whose bytes as
// read are pSeen, with one "*" per byte, if those bytes are still there.
// Returns the offset just past it, or MASK_FAILED.
std::int64_t MaskMatch(const unsigned char* pSeen, std::int64_t lStart, const std::string& sText,
                       MaskBuffers& work);
