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

// A thread for every PARALLEL_BYTES_PER_THREAD of the file's data, as many
// as the process may run on, up to PARALLEL_MAX_THREADS; fewer than
// PARALLEL_MIN_CPUS is none. Measured on 16 MiB of text, "password", tmpfs:
// 12 / 9.0 / 8.1 / 9.2 ms with 1 / 2 / 4 / 8 threads; on 1 GiB with 8, 12
// and 15 CPUs: 27-32 ms with 8 threads, 35-63 ms with 12 or 15, though the
// copy by that many threads still gets faster.
constexpr std::int64_t PARALLEL_BYTES_PER_THREAD = 4 << 20;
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
