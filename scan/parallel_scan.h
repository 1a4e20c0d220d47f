// The search of a large regular file by several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "scan/acceptor.h"
#include "scan/finder.h"
#include "scan/options.h"
#include "scan/result.h"

// Files smaller than this are not worth threads, nor is a process that may
// run on fewer than PARALLEL_MIN_CPUS processors. More than
// PARALLEL_MAX_THREADS threads copy no faster.
constexpr std::int64_t PARALLEL_MIN_BYTES = 8 << 20;
constexpr unsigned PARALLEL_MIN_CPUS = 2;
constexpr unsigned PARALLEL_MAX_THREADS = 8;

// Where the threaded scan leaves the file to the read loop.
struct Handover {
    ScanStep step = ScanStep::goOn; // over: the file ended, or a masking failed
    std::int64_t lResume = 0;       // the loop goes on from here, a multiple of the block
    bool bFound = false;            // a worker accepted an occurrence of its own
    bool bSearched = false;         // some of the file was searched: lResume holds
};

// Searches the whole blocks of nBlock bytes at the start of the file for the
// string of n bytes, each block on one of nThreads threads (0: as many as
// pay, or none), and hands their starts to acc in file order, as the read
// loop would with reads of nBlock bytes; bSearched false when no block was.
// An error in a block ends the run as that loop would, with the report of
// the blocks before it written.
Handover ScanParallel(CFile& file, const Finder& finder, Acceptor& acc, const ScanOptions& opt,
                      std::size_t n, const std::string& sFoundHead, std::size_t nBlock,
                      unsigned nThreads);
