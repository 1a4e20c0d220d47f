// The read loop: the sequential scan, and the tail of the threaded one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "scan/acceptor.h"
#include "scan/finder.h"

// The shortest reads the loop falls back to when memory is short.
constexpr std::size_t SCAN_MIN_CHUNK = 4096;

// The read loop from file offset lStart on, with reads of at most nChunk
// bytes (fewer when memory for them cannot be had), handing every start to
// acc. The starts whose occurrence and next byte end before lStart are
// settled already. With lStop past lStart, the loop hands the rest back
// once it has read to there, if it does (the scan of mapped windows goes
// on), and returns lStop; -1 when it searched to the end or the scan is
// over.
std::int64_t ScanSequential(CFile& file, const Finder& finder, Acceptor& acc, std::size_t n,
                            std::size_t nChunk, std::int64_t lStart, std::int64_t lStop = -1);
