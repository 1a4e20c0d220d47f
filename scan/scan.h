// The scan of the open file and the masking of what it accepts.
#pragma once

#include <cstddef>
#include <string>

// Bytes asked for by each read. Each read lands on a page boundary of the
// buffer at a file offset that is a multiple of this.
constexpr std::size_t SCAN_CHUNK = 256 * 1024;

// Scans theFile, open and at its start, for sText; writes a found line per
// accepted occurrence, sets bFound, and with bOverwrite masks each one.
void ScanFile(const std::string& sText);

// The same with reads of at most nChunk bytes.
void ScanFileChunked(const std::string& sText, std::size_t nChunk);
