// A worker of the threaded scan: reads each block it claims into a buffer
// of its own, which stays warm in its core's cache (a ring of shared
// buffers, each last touched by another core, would make every copied byte
// cost more), searches it, and leaves what it found in the block's slot:
//  - Without "/w" the block's found lines, made here by the acceptor's own
//    rule into its slot, or, past a few, into results of the ring's own.
//  - With "/w" what becomes of a start depends on the masks before it, so
//    the starts go into the results instead, each with the bytes as read
//    that the acceptor and the mask look at (the start's occurrence and the
//    byte on either side of it), for the writer to hand to the acceptor in
//    order.
//  - A worker whose found lines or starts outgrow their results owns its
//    block: it leaves the rest in its buffer, for the writer to search when
//    the block is the next, and waits until then to use the buffer again.
// Block k holds the starts that the read loop tries after its k-th read of
// B bytes: from kB - n to (k+1)B - n, whose occurrence and next byte end
// inside the block. Its window reaches from the byte before the first of
// them to the block's end; those n + 1 bytes of the block before may be
// being masked by the writer while they are read. That does no harm: a
// start inside a mask is passed over whatever bytes were read there, one
// right after a mask is held to have an asterisk on its left, and an
// occurrence's own bytes lie past every mask written before it. A block
// that lies in a hole of a sparse file is not read: it holds no occurrence.
// An error (a read, memory) never leaves the worker's thread: it is kept
// with its block, and raised by the writing at its turn.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scan/parallel_job.h"

// The sanitizer builds keep the hand-out's assertions: a broken rule stops
// the run there. The others leave them out.
#ifdef KVOND_CHECKED
#undef NDEBUG
#endif
#include <cassert>

namespace {

// Whether [lFrom, lTo) of the file is all holes, which hold no occurrence
// and need not be read. Blocks come to a worker in file order: one question
// to the system for each stretch of data or holes it reaches.
bool AllHoles(Job& job, Worker& me, std::int64_t lFrom, std::int64_t lTo) {
    if (lFrom < me.lAsked || (me.data.lStart >= 0 && lFrom >= me.data.lEnd)) {
        me.data = job.file.DataFrom(lFrom);
        me.lAsked = lFrom;
    }
    return me.data.lStart < 0 || me.data.lStart >= lTo;
}

// Hands take each start that the finder finds in the worker's window from
// st on, while bRoom() says the results hold one more; at the first it does
// not, the rest of the block is left to the writer from that start.
template <typename Room, typename Take>
void TakeWhileRoom(const Job& job, Worker& me, FindState st, Room&& bRoom, Take&& take) {
    const Window& w = me.w;
    for (;;) {
        const FindState at = st;
        const std::size_t p = FindNext(job.finder, w.pBytes, w.Hay(), st);
        if (p == FIND_NONE) return;
        if (!bRoom()) {
            me.bResume = true;
            me.stResume = at;
            return;
        }
        take(p);
    }
}

// With masks, what becomes of a start depends on the masks before it: the
// start and the bytes around it go into the block's results, and the writer
// decides.
void TakeStartsForWriter(Job& job, Worker& me, Slot& slot, std::size_t k, FindState st) {
    const Window& w = me.w;
    TakeWhileRoom(
        job, me, st,
        [&] {
            return HaveRoom(job.ring, slot, k,
                            [&job](const Results& r) { return r.HasRoomForStart(job.n); });
        },
        [&](std::size_t p) {
            Results& r = *slot.pResults;
            const std::uint8_t nBefore = w.HasBefore(p) ? 1 : 0;
            const std::uint8_t nAfter = w.HasAfter(p, job.n) ? 1 : 0;
            r.starts.push_back(Results::Start{w.lBase + static_cast<std::int64_t>(p),
                                              r.sBytes.size(), nBefore, nAfter});
            r.sBytes.append(reinterpret_cast<const char*>(w.pBytes + p - nBefore),
                            nBefore + job.n + nAfter);
        });
}

// Without masks a start's fate is the window's alone: the found lines are
// made here, by the same rule, into the block's results. A sink that makes
// no lines ("/q") needs none: its occurrences are counted alone.
void TakeFoundLines(Job& job, Worker& me, Slot& slot, std::size_t k, FindState st) {
    const std::size_t nLineMax = job.acc.Sink().FoundMax();
    // The acceptor makes the lines into the results it was made for; moved
    // on to the ring's, it is made anew, with what it found so far kept.
    std::optional<Acceptor> mine;
    const Results* pInto = nullptr;
    bool bFound = false;
    std::size_t nMade = 0;
    TakeWhileRoom(
        job, me, st,
        [&] {
            if (nLineMax == 0) {
                if (!mine) mine.emplace(job.opt, job.n, job.acc.Sink(), nullptr, &me.sNoText);
                return true;
            }
            if (!HaveRoom(job.ring, slot, k,
                          [nLineMax](const Results& r) { return r.HasRoomForLine(nLineMax); }))
                return false;
            if (pInto != slot.pResults) {
                if (mine) {
                    bFound = bFound || mine->Found();
                    nMade += mine->TakeMade();
                }
                mine.emplace(job.opt, job.n, job.acc.Sink(), nullptr, &slot.pResults->sText);
                pInto = slot.pResults;
            }
            return true;
        },
        [&](std::size_t p) { mine->Take(me.w, p); });
    if (mine) {
        slot.bFound = bFound || mine->Found();
        slot.nMade = nMade + mine->TakeMade();
    }
}

// Reads block k into the worker's buffer and searches it. Returns true when
// the block is owned: the rest of its starts are left in the buffer, for the
// writer to search.
bool ReadAndSearch(Job& job, Worker& me, Slot& slot, std::size_t k) {
    const std::int64_t lBlock =
        static_cast<std::int64_t>(k) * static_cast<std::int64_t>(job.nBlockBytes);
    const std::int64_t lFirst = FirstStartAt(lBlock, job.n);
    const std::int64_t lBase = WindowBaseFor(lFirst);
    Window& w = me.w;
    // The block's first byte lands on a page boundary: the kernel copies at
    // the same alignment on both sides.
    unsigned char* const pInto = me.pBuf + job.nPad - static_cast<std::size_t>(lBlock - lBase);
    w.pBytes = pInto;
    w.lBase = lBase;
    w.nFirst = static_cast<std::size_t>(lFirst - lBase);
    slot.Clear();
    me.bResume = false;
    const std::size_t want = static_cast<std::size_t>(lBlock - lBase) + job.nBlockBytes;
    if (AllHoles(job, me, lBase, lBase + static_cast<std::int64_t>(want))) return false;
    try {
        w.nBytes = job.file.ReadAt(pInto, want, lBase);
        // Cut short, the file ended: the block ends the scan, all of it known.
        w.bEnded = slot.bShort = w.nBytes < want;
        const FindState st{w.nFirst, 0};
        if (job.opt.bOverwrite)
            TakeStartsForWriter(job, me, slot, k, st);
        else
            TakeFoundLines(job, me, slot, k, st);
        return me.bResume;
    } catch (...) {
        slot.pError = std::current_exception();
        slot.pResults = nullptr;
        slot.nMade = 0;
        return false;
    }
}

} // namespace

void RunWorker(void* pWorker) {
    Worker& me = *static_cast<Worker*>(pWorker);
    Job& job = *me.pJob;
    BlockRing& ring = job.ring;
    me.pStart->Wait();
    for (;;) {
        if (ring.Stopped()) return;
        const std::size_t k = ring.nNextClaim.fetch_add(1, std::memory_order_relaxed);
        if (k >= ring.nBlockCount) return;
        // Its slot is free once block k - R is written out.
        Slot& slot = ring.slots[k % ring.nSlots];
        if (!Await(ring, slot.nFreed, [&ring, k] {
                return ring.nWritten.load(std::memory_order_acquire) + ring.nSlots > k;
            }))
            return;
        // The slot is free, and the buffer is this worker's: no owned block
        // of its own is still searched in it.
        assert(ring.nWritten.load(std::memory_order_acquire) + ring.nSlots > k);
        assert(me.kOwned == NO_BLOCK || ring.nWritten.load(std::memory_order_acquire) > me.kOwned);
        me.kOwned = NO_BLOCK;
        // Once the block is ready the slot is the writer's, and then the next
        // claimer's: what this worker needs of it after that, it keeps.
        const bool bOwned = ReadAndSearch(job, me, slot, k);
        if (bOwned) me.kOwned = k;
        slot.bOwned = bOwned;
        slot.pOwner = &me;
        slot.nReady.store(k + 1, std::memory_order_seq_cst);
        if (ring.NextIsReady() && !ring.bWriting.exchange(true, std::memory_order_seq_cst))
            WriteReady(job);
        // Masks due for the device go from here, outside the writing, which
        // another thread takes up meanwhile.
        if (job.pMasker != nullptr) HandBehind(*job.pMasker);
        // An owned block's starts are searched in this buffer: it is this
        // worker's again once the block is written out.
        if (bOwned && !Await(ring, slot.nFreed, [&ring, k] {
                return ring.nWritten.load(std::memory_order_acquire) > k;
            }))
            return;
    }
}
