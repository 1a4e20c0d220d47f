// How a threaded scan is shaped: whether threads pay, how many, in what
// blocks, within what memory, and when they stop. Plain functions of the
// file's size, the processors, a sample of the file and the budget; the
// measurements behind each figure are in docs/benchmarks.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "scan/finder.h"

// How many threads pay: each one costs about as much to start and to feed
// as PARALLEL_START_BYTES take to search, so with T threads the time goes as
// T + data / (PARALLEL_START_BYTES * T), least at T = sqrt(data /
// PARALLEL_START_BYTES). As many as the process may run on, and as many as
// fit in PARALLEL_MEMORY; fewer than PARALLEL_MIN_CPUS is none.
constexpr std::int64_t PARALLEL_START_BYTES = 2 << 20;
constexpr unsigned PARALLEL_MIN_CPUS = 2;
// What the threads' buffers and result slots may take together: the
// process stays under 8 MiB, the densest report included.
constexpr std::size_t PARALLEL_MEMORY = 6 << 20;
// The share of a file's pages that must be in the page cache for threads:
// below it the device sets the pace, which one reader keeps as well, and
// threads that bring pages in touch each large page of the cache from two
// reads, so that the kernel holds it as often used, ahead of other
// processes' own.
constexpr double PARALLEL_CACHED_SHARE = 0.95;

// Dense blocks to mask in a row, after which the threads stop and the read
// loop goes on, where one thread that reads the blocks into its own cache
// does as well or better. A block is dense whose starts outgrew its slot:
// the writer searches it itself, in a buffer another core has just filled;
// and one with more than PARALLEL_DENSE_STARTS starts: the writer masks
// them one after another, each in bytes another core has just read.
// A report goes on with threads: its workers make the lines that fill their
// slots, where a stop for good at the first dense stretch of a file would
// leave the rest to one thread.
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
// The least that a slot keeps, and the most: enough for the lines of a
// block of the commonest letter in English text.
constexpr std::size_t PARALLEL_SLOT_TEXT = 64 * 1024;
constexpr std::size_t PARALLEL_SLOT_TEXT_MAX = 256 * 1024;
// The least block that a dense report is cut into.
constexpr std::size_t PARALLEL_BLOCK_MIN = 4096;

// The stretches of the file that a report's blocks are shaped by: its first
// and others spread evenly over it, of which the densest counts. A file's
// start is often not its densest part (a source file's licence, a binary's
// header): blocks shaped by it alone would leave most of the lines to the
// one writer.
constexpr std::int64_t PARALLEL_SAMPLES = 9;

// The starts of the densest of PARALLEL_SAMPLES stretches of FINDER_SAMPLE
// bytes of a file of lSize bytes, and its length; none counted when the
// memory or a read is refused (the scan itself meets that read where it
// stands).
struct Sample {
    std::size_t nStarts = 0;
    std::size_t nBytes = 0;
};
Sample DensestSample(CFile& file, const Finder& finder, std::int64_t lSize);

// The blocks of at most nBlock bytes for a report whose sample of nSample
// bytes holds nStarts starts, each reported in at most nLineMax bytes:
// halved, down to PARALLEL_BLOCK_MIN, until the lines the sample foretells
// fill three quarters of a slot of PARALLEL_SLOT_TEXT, and the slot grown up
// to PARALLEL_SLOT_TEXT_MAX as the least block needs. Owned blocks leave
// their lines to the one writer, which then does a dense report's work
// alone.
BlockShape ShapeFor(std::size_t nBlock, std::size_t nLineMax, std::size_t nStarts,
                    std::size_t nSample);

// How many workers' buffers and slots, for a string of n bytes in blocks of
// this shape, fit in PARALLEL_MEMORY.
unsigned ThreadsThatFit(bool bOverwrite, std::size_t n, const BlockShape& shape);

// How many results, of blocks that found something and are not yet written
// out, nThreads workers keep: at least two a worker and two more, and as
// many more as the rest of PARALLEL_MEMORY holds, up to one a slot of the
// ring. A worker the system holds back stops the writing at its block, and
// the others go on only while results are free.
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
// other work, a time slice at a time: fewer threads, on the free processors
// alone, are faster; with every processor busy, half of them beat all and
// beat few.
unsigned CpusToUse(unsigned nCpus, unsigned nBusy);

// A file with this much data or more is worth a look at where the other
// work of the machine runs, when the process may run on some of its
// processors only and the count of running threads cannot tell: the look
// costs about what several threads take to search this much, and counting
// work that runs elsewhere as this process's would halve the threads.
constexpr std::int64_t PARALLEL_LOOK_BYTES = 256 << 20;

// The thread count to try after the memory for nThreads was refused: half,
// down to none.
unsigned FewerThreads(unsigned nThreads);
