// The scan of the open file and the masking of what it accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes asked for by each read. The buffer holds this much more than the
// string's length, so any occurrence fits whole beside one byte on each side.
constexpr std::size_t SCAN_CHUNK = 128 * 1024;

// MaskMatch's result when a byte could not be written; never a position.
constexpr std::int64_t MASK_FAILED = -99;

// Scans theFile, open and at its start, for sText; writes a found line per
// accepted occurrence, sets bFound, and with bOverwrite masks each one.
void ScanFile(const std::string& sText);

// The same with reads of at most nChunk bytes.
void ScanFileChunked(const std::string& sText, std::size_t nChunk);

// Overwrites the occurrence at buffer index nIndex of a buffer whose last of
// nCount bytes lies just before the file's current position, one "*" per
// byte of sText. Returns the position just past it, or MASK_FAILED.
std::int64_t MaskMatch(std::size_t nIndex, std::size_t nCount, std::size_t nLength,
                       const std::string& sText);
