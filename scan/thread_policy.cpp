/*
 * Turns a sample of the file into the block size, slot text, thread count and result count of a
 * threaded scan. DensestSample's counts feed ShapeFor, whose shape sets the byte costs that
 * ThreadsThatFit and ResultsThatFit hold against PARALLEL_MEMORY. Both need the same shape, or the
 * results are counted for other blocks than the threads. Nothing is kept between calls: the caller
 * carries the run of dense blocks.
 */
#include "scan/thread_policy.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "scan/aligned_buffer.h"
#include "scan/block_ring.h"

std::size_t DenseInRow(std::size_t nBefore, bool bOwned, std::size_t nStarts) {
    return bOwned || nStarts > PARALLEL_DENSE_STARTS ? nBefore + 1 : 0;
}

// Equality, so true at the fourth dense block and not at a fifth: ask after each block.
bool StopsDense(bool bOverwrite, std::size_t nInRow) {
    return bOverwrite && nInRow == PARALLEL_DENSE_BLOCKS;
}

Sample DensestSample(CFile& file, const Finder& finder, std::int64_t lSize) {
    Sample densest;
    try {
        const AlignedBuffer bytes = AllocAligned(FINDER_SAMPLE);
        for (std::int64_t k = 0; k < PARALLEL_SAMPLES; ++k) {
            // Multiplying first keeps the spread even: of 9 MiB, k = 4 gives 4 MiB. The last
            // stretch starts at eight ninths, not at the end.
            const std::int64_t lAt = lSize * k / PARALLEL_SAMPLES / SCAN_ALIGN * SCAN_ALIGN;
            const std::size_t nBytes = file.ReadAt(bytes.get(), FINDER_SAMPLE, lAt);
            if (nBytes == 0) continue;
            // Densities are compared by cross products: 30 starts in 1000 bytes beat 50 in 2000,
            // as 60000 > 50000.
            std::size_t nStarts = 0;
            FindState st;
            while (FindNext(finder, bytes.get(), nBytes, st) != FIND_NONE) ++nStarts;
            // More starts a byte.
            if (densest.nBytes == 0 ||
                std::uint64_t{nStarts} * densest.nBytes > std::uint64_t{densest.nStarts} * nBytes)
                densest = {nStarts, nBytes};
        }
    } catch (const CFileException&) {
        // Drops the stretches already counted too; nBytes 0 makes ShapeFor keep its default shape.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return densest;
}

BlockShape ShapeFor(std::size_t nBlock, std::size_t nLineMax, std::size_t nStarts,
                    std::size_t nSample) {
    BlockShape shape{nBlock, PARALLEL_SLOT_TEXT};
    if (nSample == 0) return shape;
    // The lines of nBytes of the file, as the sample foretells them.
    const auto lines = [&](std::size_t nBytes) {
        // In double, since the product of three sizes could overflow std::size_t.
        return static_cast<double>(nBytes) * static_cast<double>(nStarts) *
               static_cast<double>(nLineMax) / static_cast<double>(nSample);
    };
    constexpr double FILL = 0.75;
    // With one 64-byte line foretold per 64 bytes, a 65536-byte block foretells 65536 bytes, over
    // the 49152 allowed, and is halved once.
    while (shape.nBlock / 2 >= PARALLEL_BLOCK_MIN &&
           lines(shape.nBlock) > FILL * static_cast<double>(PARALLEL_SLOT_TEXT))
        shape.nBlock /= 2;
    // Exceeds the least slot only where halving stopped early: 60000 bytes foretold want 80000.
    // The cap is tested before the cast, which is undefined for a double out of range.
    const double want = std::ceil(lines(shape.nBlock) / FILL);
    if (want > static_cast<double>(PARALLEL_SLOT_TEXT))
        shape.nSlotText = want < static_cast<double>(PARALLEL_SLOT_TEXT_MAX)
                              ? RoundUp(static_cast<std::size_t>(want), SCAN_ALIGN)
                              : PARALLEL_SLOT_TEXT_MAX;
    return shape;
}

namespace {

// The memory budget: what the ring reserves (block_ring.h), counted from
// the same rooms, and each worker's buffer.

// The bytes of one of the ring's results.
std::size_t ResultsBytes(bool bOverwrite, const BlockShape& shape) {
    return RoomBytes(bOverwrite, RingRoom(shape.nSlotText));
}

// The bytes of a worker: its buffer, its slots and its share of the least
// results.
std::size_t WorkerBytes(bool bOverwrite, std::size_t n, const BlockShape& shape) {
    return CarryRoom(n) + shape.nBlock + RESULTS_PER_WORKER * ResultsBytes(bOverwrite, shape) +
           SLOTS_PER_WORKER * SlotBytes(bOverwrite);
}

// The bytes that the workers share: the extra slots and results.
std::size_t SharedBytes(bool bOverwrite, const BlockShape& shape) {
    return SLOTS_EXTRA * SlotBytes(bOverwrite) + RESULTS_EXTRA * ResultsBytes(bOverwrite, shape);
}

} // namespace

unsigned ThreadsThatFit(bool bOverwrite, std::size_t n, const BlockShape& shape) {
    const std::size_t nShared = SharedBytes(bOverwrite, shape);
    return PARALLEL_MEMORY > nShared ? static_cast<unsigned>((PARALLEL_MEMORY - nShared) /
                                                             WorkerBytes(bOverwrite, n, shape))
                                     : 0;
}

std::size_t ResultsThatFit(bool bOverwrite, std::size_t n, const BlockShape& shape,
                           unsigned nThreads) {
    const std::size_t nLeast = LeastResultsFor(nThreads);
    const std::size_t nUsed =
        nThreads * WorkerBytes(bOverwrite, n, shape) + SharedBytes(bOverwrite, shape);
    // nUsed already holds the least results, so only the remainder buys more.
    const std::size_t nMore =
        PARALLEL_MEMORY > nUsed ? (PARALLEL_MEMORY - nUsed) / ResultsBytes(bOverwrite, shape) : 0;
    return std::min(nLeast + nMore, SlotsFor(nThreads));
}

unsigned ThreadsThatPay(std::int64_t lData, unsigned nCpus, unsigned nFit) {
    // Whole units only: 32 MiB gives 16, so 4 threads; under 2 MiB gives none.
    const auto nPay = static_cast<unsigned>(
        std::sqrt(static_cast<double>(std::max<std::int64_t>(lData, 0) / PARALLEL_START_BYTES)));
    const unsigned nThreads = std::min({nCpus, nPay, nFit});
    return nThreads < PARALLEL_MIN_CPUS ? 0 : nThreads;
}

unsigned CpusToUse(unsigned nCpus, unsigned nBusy) {
    // Capped, so the unsigned difference cannot wrap.
    const unsigned nFree = nCpus - std::min(nBusy, nCpus);
    if (nFree >= PARALLEL_MIN_CPUS) return nFree;
    // With 7 of 8 busy this gives 4; a single processor gives 1, which ThreadsThatPay turns into
    // 0.
    return std::min(nCpus, std::max(nCpus / 2, PARALLEL_MIN_CPUS));
}

unsigned FewerThreads(unsigned nThreads) {
    return nThreads / 2;
}
