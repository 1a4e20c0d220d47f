// The writing of a threaded scan's blocks, one thread at a time, in file
// order: found lines and masks, so the report and the file are the
// sequential scan's. Whichever thread finds the next block ready writes it
// out, and the ready ones after it: the thread that finishes the next block
// writes it, with no hand-over to a sleeping main thread per block. An
// error raised by a block, or by the writing, stops the threads; the main
// thread raises it again once every worker has stopped, at the point of the
// report where the read loop would have raised it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "scan/parallel_job.h"

// The sanitizer builds keep the hand-out's assertions: a broken rule stops
// the run there. The others leave them out.
#ifdef KVOND_CHECKED
#undef NDEBUG
#endif
#include <cassert>

namespace {

// The block of slot written out by the thread that writes; me is its
// worker when the block is owned. Returns why the threads stop, if they do;
// the block's own error, and any of the writing, is raised.
Stop WriteBlock(Job& job, Slot& slot, Worker* me) {
    if (slot.pError) std::rethrow_exception(std::exchange(slot.pError, nullptr));
    const Results* const r = slot.pResults;
    if (slot.nMade > 0)
        job.acc.Sink().FoundMade(r != nullptr ? std::string_view(r->sText) : std::string_view(),
                                 slot.nMade);
    if (slot.bFound) job.bFound = true;
    if (r != nullptr)
        for (const Results::Start& t : r->starts) {
            Window w;
            w.pBytes = reinterpret_cast<const unsigned char*>(r->sBytes.data()) + t.nOff;
            w.nBytes = t.nBefore + job.n + t.nAfter;
            w.lBase = t.lAt - t.nBefore;
            if (job.acc.Take(w, t.nBefore) == ScanStep::over) return Stop::failed;
        }
    if (me != nullptr && me->bResume) {
        FindState st = me->stResume;
        if (TakeStarts(job.finder, job.acc, me->w, st) == ScanStep::over) return Stop::failed;
    }
    job.acc.Sink().SafePoint();
    return slot.bShort ? Stop::ended : Stop::none;
}

// With the writing taken: writes block k of slot out (me is its worker
// when the block is owned), then frees the slot and moves nWritten on.
void WriteAndFinish(Job& job, Slot& slot, std::size_t k, Worker* me) {
    BlockRing& ring = job.ring;
    // Blocks are written out one at a time, in order.
    assert(ring.nWritten.load(std::memory_order_relaxed) == k);
    Stop why;
    std::exception_ptr pError;
    try {
        why = WriteBlock(job, slot, me);
    } catch (...) {
        why = Stop::error;
        pError = std::current_exception();
    }
    if (why == Stop::none)
        job.acc.Sink().Searched(static_cast<std::int64_t>(k + 1) *
                                static_cast<std::int64_t>(job.nBlockBytes));
    job.nDenseInRow = DenseInRow(job.nDenseInRow, me != nullptr,
                                 slot.pResults != nullptr ? slot.pResults->starts.size() : 0);
    if (why == Stop::none && StopsDense(job.opt.bOverwrite != 0, job.nDenseInRow))
        why = Stop::dense;
    const bool bStops =
        why != Stop::none && ring.stop.load(std::memory_order_relaxed) == Stop::none;
    if (bStops) {
        job.pError = pError;
        ring.stop.store(why, std::memory_order_seq_cst);
    }
    ring.nWritten.store(k + 1, std::memory_order_seq_cst);
    // Free for block k + R, whose worker may wait for it.
    Advance(slot.nFreed);
    if (bStops) ring.AdvanceAll();
}

} // namespace

// An owned block's remaining starts are searched here, in its worker's
// buffer: the writing goes on with no hand-over.
void WriteReady(Job& job) {
    BlockRing& ring = job.ring;
    do {
        while (ring.stop.load(std::memory_order_relaxed) == Stop::none && ring.NextIsReady()) {
            const std::size_t k = ring.nWritten.load(std::memory_order_relaxed);
            Slot& slot = ring.slots[k % ring.nSlots];
            WriteAndFinish(job, slot, k, slot.bOwned ? slot.pOwner : nullptr);
        }
        ring.bWriting.store(false, std::memory_order_seq_cst);
    } while (ring.stop.load(std::memory_order_relaxed) == Stop::none && ring.NextIsReady() &&
             !ring.bWriting.exchange(true, std::memory_order_seq_cst));
}
