#include "scan/parallel_scan.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <utility>

#include "platform/thread.h"
#include "scan/parallel_job.h"
#include "scan/thread_policy.h"

// The sanitizer builds keep the hand-out's assertions: a broken rule stops
// the run there. The others leave them out.
#ifdef KVOND_CHECKED
#undef NDEBUG
#endif
#include <cassert>

namespace {

// Everything the threads will need is had before any of them starts, so
// that none runs out of memory half way. Memory that a run on one
// processor would not need is not worth an abnormal end: with less of it
// fewer threads run (nThreads is lowered), and without it the read loop
// does all (null).
std::unique_ptr<Worker[]> ProvideFor(Job& job, unsigned& nThreads) {
    const bool bOverwrite = job.opt.bOverwrite != 0;
    // The first try spends what memory is left on more results; after a
    // refusal the least are tried, then fewer threads.
    bool bMore = true;
    for (;;) {
        try {
            job.ring.Provide(bOverwrite, job.nSlotText, nThreads,
                             bMore ? ResultsThatFit(bOverwrite, job.n,
                                                    {job.nBlockBytes, job.nSlotText}, nThreads)
                                   : LeastResultsFor(nThreads));
            std::unique_ptr<Worker[]> workers(new Worker[nThreads]);
            const std::size_t nEach = RoundUp(job.nPad + job.nBlockBytes, SCAN_ALIGN);
            job.buffers = AllocAligned(nEach * nThreads);
            for (unsigned t = 0; t < nThreads; ++t) {
                workers[t].pJob = &job;
                workers[t].pBuf = job.buffers.get() + nEach * t;
            }
            return workers;
        } catch (const std::bad_alloc&) {
            job.ring.Release();
            if (std::exchange(bMore, false)) continue;
            nThreads = FewerThreads(nThreads);
            if (nThreads == 0) return nullptr;
        }
    }
}

// The threads a search starts: nNow at once; where the machine's count of
// running threads cannot tell whether the work it counts runs on this
// process's processors, up to nMax in all, as a look at where it runs says.
// nNow are as many as pay if it all runs on them, so that the look, which
// takes milliseconds, only adds threads, while the first ones search.
struct ThreadPlan {
    unsigned nNow = 0, nMax = 0;
    std::int64_t lData = 0; // what the threads pay for
    unsigned nCpus = 0, nFit = 0;
};

// The threads of the plan that pay while other work keeps nBusy of its
// processors busy.
unsigned ThreadsWhileBusy(const ThreadPlan& plan, unsigned nBusy) {
    return ThreadsThatPay(plan.lData, CpusToUse(plan.nCpus, nBusy), plan.nFit);
}

// The plan for a search of the file in blocks of shape, with the shape of a
// report's blocks set from the samples; none start where none pay.
ThreadPlan ThreadsFor(CFile& file, const Finder& finder, const Acceptor& acc,
                      const ScanOptions& opt, std::size_t n, BlockShape& shape) {
    ThreadPlan plan;
    const std::int64_t lSize = file.RegularSize();
    // A sparse file is worth threads for its data only: its holes are
    // skipped faster by one.
    plan.lData = std::min(lSize, file.StoredSize());
    plan.nCpus = CpusAllowed();
    if (ThreadsThatPay(plan.lData, plan.nCpus, UINT_MAX) == 0 ||
        file.CachedShare() < PARALLEL_CACHED_SHARE)
        return plan;
    // A report's blocks are shaped by the samples; masking keeps its
    // blocks, whose density stops the threads.
    if (!opt.bOverwrite) {
        const Sample sample = DensestSample(file, finder, lSize);
        shape = ShapeFor(shape.nBlock, acc.Sink().FoundMax(), sample.nStarts, sample.nBytes);
    }
    plan.nFit = ThreadsThatFit(opt.bOverwrite != 0, n, shape);
    if (plan.lData < PARALLEL_LOOK_BYTES) {
        plan.nNow = plan.nMax = ThreadsWhileBusy(plan, CpusBusyElsewhere(plan.nCpus, false));
        return plan;
    }
    plan.nNow = ThreadsWhileBusy(plan, CpusBusyAtMost(plan.nCpus));
    plan.nMax = ThreadsThatPay(plan.lData, plan.nCpus, plan.nFit);
    return plan;
}

// How many threads in all, once the look has said where the other work runs.
unsigned ThreadsAfterLook(const ThreadPlan& plan) {
    return std::min(plan.nMax, ThreadsWhileBusy(plan, CpusBusyElsewhere(plan.nCpus, true)));
}

// Starts workers [nStarted, nTo) at gate, and opens it once they are
// started; those the system refuses are done without. How many are
// started in all.
unsigned StartWorkers(Worker* workers, unsigned nStarted, unsigned nTo, CStartGate& gate) {
    while (nStarted < nTo) {
        workers[nStarted].pStart = &gate;
        if (!workers[nStarted].thread.Start(RunWorker, &workers[nStarted])) break;
        ++nStarted;
    }
    gate.Open();
    return nStarted;
}

} // namespace

Handover ScanParallel(CFile& file, const Finder& finder, Acceptor& acc, Masker* pMasker,
                      const ScanOptions& opt, std::size_t n, std::size_t nBlock,
                      unsigned nThreads) {
    const std::int64_t lSize = file.RegularSize();
    BlockShape shape{nBlock, PARALLEL_SLOT_TEXT};
    ThreadPlan plan;
    plan.nNow = plan.nMax = nThreads;
    if (nThreads == 0) plan = ThreadsFor(file, finder, acc, opt, n, shape);
    if (plan.nMax == 0) return {};
    // Whole blocks only, counted in 64 bits (a 32-bit machine's size_t would
    // take the size modulo 4 GiB), and no more than a claim's counter holds
    // without wrapping; the starts after them, and whatever is appended
    // meanwhile, are the read loop's.
    const auto lBlock = static_cast<std::int64_t>(shape.nBlock);
    const std::size_t nBlocks = lSize > 0
                                    ? static_cast<std::size_t>(std::min<std::int64_t>(
                                          lSize / lBlock, static_cast<std::int64_t>(SIZE_MAX / 2)))
                                    : 0;
    if (nBlocks == 0) return {};

    // Everything is provided for the most threads the plan may start.
    Job job(file, finder, acc, pMasker, opt, n, shape, nBlocks);
    unsigned nProvided = plan.nMax;
    const std::unique_ptr<Worker[]> workers = ProvideFor(job, nProvided);
    if (!workers) return {};

    // Those the system refuses to start are done without; with none the
    // read loop does all. None of those started at once claims a block
    // before the last of them is started, nor any of those the look adds.
    // The threads end when the blocks are all written out, or at the stop.
    // Meanwhile they hand the masks behind them to the device.
    if (pMasker != nullptr) HandBehindElsewhere(*pMasker, true);
    const unsigned nNow = std::min(plan.nNow, nProvided);
    unsigned nStarted = StartWorkers(workers.get(), 0, nNow, job.startedNow);
    if (nStarted == nNow && nProvided > nNow)
        nStarted = StartWorkers(workers.get(), nStarted,
                                std::min(nProvided, ThreadsAfterLook(plan)), job.startedAfterLook);
    for (unsigned t = 0; t < nStarted; ++t) workers[t].thread.Join();
    if (pMasker != nullptr) HandBehindElsewhere(*pMasker, false);
    if (nStarted == 0) return {};
    // Every block was written out, unless the threads stopped: a block made
    // ready while its writer let the writing go is written by that writer's
    // second look.
    assert(job.ring.stop.load() != Stop::none || job.ring.nWritten.load() == nBlocks);
    if (job.pError) std::rethrow_exception(job.pError);
    Handover h;
    h.bFound = job.bFound;
    h.lResume = static_cast<std::int64_t>(job.ring.nWritten.load()) * lBlock;
    h.bSearched = true;
    const Stop stop = job.ring.stop.load();
    if (stop == Stop::ended || stop == Stop::failed) h.step = ScanStep::over;
    return h;
}
