// The read loop: the sequential scan, and the tail of the threaded one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "scan/acceptor.h"
#include "scan/finder.h"

// The read loop from file offset lStart on, with reads of at most nChunk
// bytes, handing every start to acc. The starts whose occurrence and next
// byte end before lStart are settled already.
void ScanSequential(CFile& file, const Finder& finder, Acceptor& acc, std::size_t n,
                    std::size_t nChunk, std::int64_t lStart);
