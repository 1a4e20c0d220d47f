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
// PARALLEL_START_BYTES): the best thread counts of the code corpus in the
// page cache, from 32 MiB to 1 GiB, follow it (the CPU sweep of
// bench/run.sh), where a thread a 4 MiB was slower on 64 MiB than fewer.
// As many as the process may run on, and as many as fit in
// PARALLEL_MEMORY; fewer than PARALLEL_MIN_CPUS is none.
constexpr std::int64_t PARALLEL_START_BYTES = 2 << 20;
constexpr unsigned PARALLEL_MIN_CPUS = 2;
// What the threads' buffers and result slots may take together: the
// process stays under 8 MiB, the densest report included.
constexpr std::size_t PARALLEL_MEMORY = 6 << 20;
// The share of a file's pages that must be in the page cache for threads:
// below it the device sets the pace, which one reader keeps as well, and
// threads that bring pages in touch each large page of the cache from two
// reads, so that the kernel holds it as often used, ahead of other
// processes' own ("busy" benchmark: a working set kept 50 % with threads,
// 100 % with one reader).
constexpr double PARALLEL_CACHED_SHARE = 0.95;

// Dense blocks to mask in a row, after which the threads stop and the read
// loop goes on, where one thread that reads the blocks into its own cache
// does as well or better. A block is dense whose starts outgrew its slot:
// the writer searches it itself, in a buffer another core has just filled
// (masking a run of one letter with a 4 KiB string: slower than one CPU with
// threads to the end); and one with more than PARALLEL_DENSE_STARTS starts:
// the writer masks them one after another, each in bytes another core has
// just read ("the" in the code corpus, some 800 starts a block: slower with
// threads to the end than with the stop and on one CPU; the masking rows of
// bench/run.sh).
// A report goes on with threads: its workers make the lines that fill their
// slots, and a stop for good at the first dense stretch of a file left the
// rest to one thread, several times slower ("the" in the code corpus, its
// rows of bench/run.sh; a report dense from end to end no slower).
constexpr std::size_t PARALLEL_DENSE_BLOCKS = 4;
constexpr std::size_t PARALLEL_DENSE_STARTS = 256;

// The dense blocks in a row after one more block, nBefore before it: one
// more when it is owned (its starts outgrew its slot) or has more than
// PARALLEL_DENSE_STARTS starts, else none.
std::size_t DenseInRow(std::size_t nBefore, bool bOwned, std::size_t nStarts);

// Whether the threads stop for the read loop after nInRow dense blocks in a
// row: with "/w" only, a report keeps its threads.
bool StopsDense(bool bOverwrite, std::size_t nInRow);

// A report's block, and the found lines its results keep (its slot of
// text); a block with more is owned: its worker leaves the rest of it to the
// writer, one thread.
struct BlockShape {
    std::size_t nBlock;
    std::size_t nSlotText;
};
// The least that a slot keeps, and the most: 64 KiB hold the 800 lines of
// a block of "e" in English text.
constexpr std::size_t PARALLEL_SLOT_TEXT = 64 * 1024;
constexpr std::size_t PARALLEL_SLOT_TEXT_MAX = 256 * 1024;
// The least block that a dense report is cut into.
constexpr std::size_t PARALLEL_BLOCK_MIN = 4096;

// The stretches of the file that a report's blocks are shaped by: its first
// and others spread evenly over it, of which the densest counts. The code
// corpus of bench/run.sh begins with 33 starts of "th" in its first 64 KiB,
// where half of its 64 KiB hold 389 or more: blocks shaped by the first
// alone left 1141 of 4096 to the one writer, and the writing took 67 to
// 150 ms of a run (15 CPUs, 1 GiB).
constexpr std::int64_t PARALLEL_SAMPLES = 9;

// The blocks of at most nBlock bytes for a report whose sample of nSample
// bytes holds nStarts starts, each reported in at most nLineMax bytes:
// halved, down to PARALLEL_BLOCK_MIN, until the lines the sample foretells
// fill three quarters of a slot of PARALLEL_SLOT_TEXT, and the slot grown up
// to PARALLEL_SLOT_TEXT_MAX as the least block needs.
// Owned blocks leave their lines to the one writer: "e" in 1 GiB of code,
// whose 256 KiB blocks hold eight times the lines of a slot, took 3.1 s with
// 15 CPUs and 3.7 s on one (report to /dev/null), 0.45 s in 16 KiB blocks.
BlockShape ShapeFor(std::size_t nBlock, std::size_t nLineMax, std::size_t nStarts,
                    std::size_t nSample);

// How many workers' buffers and slots, for a string of n bytes in blocks of
// this shape, fit in PARALLEL_MEMORY.
unsigned ThreadsThatFit(bool bOverwrite, std::size_t n, const BlockShape& shape);

// How many results, of blocks that found something and are not yet written
// out, nThreads workers keep: at least two a worker and two more, and as
// many more as the rest of PARALLEL_MEMORY holds, up to one a slot of the ring.
// A worker the system holds back stops the writing at its block, and the
// others go on only while results are free: with two a worker, "e" in 1 GiB
// of code on 15 CPUs, two of them busy with other work, took 1.10 s,
// against 0.46 s on the 13 idle ones alone, and with the memory left 0.63 s.
std::size_t ResultsThatFit(bool bOverwrite, std::size_t n, const BlockShape& shape,
                           unsigned nThreads);

// How many threads search lData bytes of data: as many as pay, as the
// process may run on (nCpus) and as fit (nFit); 0 when that is fewer than
// PARALLEL_MIN_CPUS.
unsigned ThreadsThatPay(std::int64_t lData, unsigned nCpus, unsigned nFit);

// How many of nCpus processors the threads take while other work keeps
// nBusy of them busy: those it leaves free, where that is PARALLEL_MIN_CPUS
// or more, else half, and at least PARALLEL_MIN_CPUS. A thread that shares
// its processor holds up the writing in order while the system runs the
// other work, a time slice at a time; fewer threads, on the free processors
// alone, are faster (1 GiB of code, cached, 15 CPUs, report to /dev/null):
//   busy  string     15 threads   the free ones
//      2  password      39.4 ms     23.2
//      2  e            668         460
//      8  password      51.9        30.1
//      8  e           1263         884
//     12  e           2393        1287 (3 threads)
// With all 15 busy, 8 threads took 1182 ms for "e", 15 took 2399, 4 took
// 1953 and one 5834.
unsigned CpusToUse(unsigned nCpus, unsigned nBusy);

// The thread count to try after the memory for nThreads was refused: half,
// down to none.
unsigned FewerThreads(unsigned nThreads);

// Where the threaded scan leaves the file to the read loop.
struct Handover {
    ScanStep step = ScanStep::goOn; // over: the file ended, or a masking failed
    std::int64_t lResume = 0;       // the loop goes on from here, a multiple of the block
    bool bFound = false;            // a worker accepted an occurrence of its own
    bool bSearched = false;         // some of the file was searched: lResume holds
};

// Searches the whole blocks of nBlock bytes at the start of the file for the
// string of n bytes, each block on one of nThreads threads (0: as many as
// pay, or none; then a report's blocks are shaped by the samples, ShapeFor),
// and hands their starts to acc in file order, as the read loop would with
// reads of the blocks' size; bSearched false when no block was.
// An error in a block ends the run as that loop would, with the report of
// the blocks before it written.
Handover ScanParallel(CFile& file, const Finder& finder, Acceptor& acc, const ScanOptions& opt,
                      std::size_t n, std::size_t nBlock, unsigned nThreads);
