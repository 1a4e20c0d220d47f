// The scan of the open file and the masking of what it accepts.
#pragma once

#include <cstddef>
#include <string>

// Bytes asked for by each read, and the size of a block that a thread
// searches. Each read lands on a page boundary of its buffer at a file
// offset that is a multiple of this.
constexpr std::size_t SCAN_CHUNK = 256 * 1024;

// Scans theFile, open and at its start, for sText; writes a found line per
// accepted occurrence, sets bFound, and with bOverwrite masks each one. A
// large file is searched by several threads when the process may run on
// several processors; the report is the same.
void ScanFile(const std::string& sText);

// The sequential scan alone, with reads of at most nChunk bytes.
void ScanFileChunked(const std::string& sText, std::size_t nChunk);

// The threaded scan with blocks of nBlock bytes on nThreads threads, for a
// file of any size.
void ScanFileThreaded(const std::string& sText, std::size_t nBlock, unsigned nThreads);
