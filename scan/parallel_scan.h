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

// How many threads pay: each one costs about as much to start and to feed
// as PARALLEL_START_BYTES take to search, so with T threads the time goes as
// T + data / (PARALLEL_START_BYTES * T), least at T = sqrt(data /
// PARALLEL_START_BYTES). Measured on the code corpus in the page cache, the
// best thread counts: 2-6 for 32 MiB, 6 for 64 MiB, 6-8 for 128 MiB, 8-11
// for 256 MiB, 15 (all there were) for 1 GiB, where 15 took 20 ms and 8 took
// 25; with one thread a 4 MiB, 15 threads took 10 ms on 64 MiB against 6.6
// with 6. As many as the process may run on, and as many as fit in
// PARALLEL_MEMORY; fewer than PARALLEL_MIN_CPUS is none.
constexpr std::int64_t PARALLEL_START_BYTES = 2 << 20;
constexpr unsigned PARALLEL_MIN_CPUS = 2;
// What the threads' buffers and result slots may take together: the
// process stays under 8 MiB, the densest report included.
constexpr std::size_t PARALLEL_MEMORY = 6 << 20;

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
