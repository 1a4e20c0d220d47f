// The search of a large regular file by several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/finder.h"

// Files smaller than this are not worth threads, nor is a process that may
// run on fewer than PARALLEL_MIN_CPUS processors. More than
// PARALLEL_MAX_THREADS threads copy no faster.
constexpr std::int64_t PARALLEL_MIN_BYTES = 8 << 20;
constexpr unsigned PARALLEL_MIN_CPUS = 2;
constexpr unsigned PARALLEL_MAX_THREADS = 4;

// ScanParallel's result when the scan is over: the file turned out shorter
// than it was, or a masking failed.
constexpr std::int64_t PARALLEL_ENDED = -1;

// Searches the whole blocks of nBlock bytes at the start of theFile, each on
// one of nThreads threads (0: as many as pay, or none), and writes their
// found lines and masks their occurrences in file order, as the sequential
// loop would with reads of nBlock bytes. Returns the file offset, a multiple
// of nBlock, from which that loop goes on, the occurrences that cross it
// included: 0 when no block was searched. lMaskEnd is set to the file offset
// just past the last masked occurrence, or -1. A read error in a block ends
// the run as that loop would, with the report of the blocks before it
// written.
std::int64_t ScanParallel(Finder& finder, const std::string& sText, const std::string& sFoundHead,
                          std::size_t nBlock, unsigned nThreads, std::int64_t& lMaskEnd);
