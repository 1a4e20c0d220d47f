// Large regular files are searched by several threads, in blocks taken in
// file order. Each worker reads its block with a positioned read into a
// buffer of its own, which stays warm in its core's cache (a ring of shared
// buffers, each last touched by another core, made every copied byte cost
// more: the CPU sweep of bench/run.sh, kvond against the copy floor), and
// searches it. The blocks are written out in
// file order, found lines and masks, one thread at a time, so the report and
// the file are the sequential scan's; the main thread starts the workers
// and joins them. Nothing else in the scan starts threads. A block that lies
// in a hole of a sparse file is not read: it holds no occurrence.
//
// Block k holds the starts that the read loop tries after its k-th read of
// B bytes: from kB - n to (k+1)B - n, whose occurrence and next byte end
// inside the block. Its window reaches from the byte before the first of
// them to the block's end.
//
// A block is written out in one of two ways:
//  - Ready: without "/w" its worker puts the block's found lines into its
//    slot, or, past a few, into results of the ring's own, and goes on with
//    another block.
//    Whichever thread finds the next block ready writes it out, and the
//    ready ones after it: the thread that finishes the next block writes it
//    out, with no hand-over to a sleeping main thread per block (a wake-up
//    a block, slower in the CPU sweep of bench/run.sh).
//    With "/w" what becomes of a start depends on the masks before it, so
//    the worker puts the starts it found into the results instead, each with
//    the bytes as read that the acceptor and the mask look at (the start's
//    occurrence and the byte on either side of it), for the writer to hand
//    to the acceptor in order.
//  - Owned: a worker whose found lines or starts outgrow their results leaves
//    the rest of its block in its buffer, for the writer to search when the
//    block is the next, and waits until then to use the buffer again. With
//    "/w" a few owned blocks in a row, or blocks dense with masks, stop the
//    threads: the read loop goes on faster. A report's blocks are cut as
//    small as the string's density in the densest of a few stretches of the
//    file asks, so that its workers, not the one writer, make its lines
//    (ShapeFor); a block denser than that stretch is owned.
//
// The threads share no lock. What they keep, with atomics:
//  - Blocks are claimed from a counter, in file order. A slot belongs to the
//    worker that claimed its block until it stores the block's number + 1
//    in nReady; from then on to the thread that writes it out; once
//    nWritten passes it, it is free for the block R later. No block is
//    claimed more than R blocks ahead of the writing; a worker that is that
//    far ahead waits. Results go the same way, with fewer of them, M: block
//    k takes results k % M once block k - M is written out, which keeps the
//    memory bounded; a block that finds nothing or a few takes none.
//  - One thread at a time writes blocks out: the one that takes bWriting.
//    The console, the acceptor and the masker are touched only by it, and
//    the flag hands them over. A worker that has made a block ready takes
//    the writing when its block is the next; a writer that lets the writing
//    go looks once more at the next block, which a worker may have made
//    ready meanwhile and left to it. So the thread that finishes the next
//    block writes it out, with no hand-over to a sleeping thread.
//  - A worker's window reaches n + 1 bytes back into the block before,
//    which the writer may be masking while it is read. That does no harm:
//    a start inside a mask is passed over whatever bytes were read there,
//    one right after a mask is held to have an asterisk on its left, and
//    an occurrence's own bytes lie past every mask written before it.
//  - stop is set once, by a writer, and then no block is claimed and no
//    wait is begun. A worker that waits (for a free slot, for results, or
//    for its buffer back) spins briefly and then sleeps in short steps,
//    looking at an atomic of the slot it waits on, which the writer that
//    frees the slot moves on:
//    the writing makes no system call for it. A single counter for all woke
//    every waiter at every block (several system calls a block when masking
//    a run of one letter, as strace -c counts them), and a turn handed to an
//    owner cost a wake-up a block in the writing.
//  - An error on a worker (a read, memory, the check of a mask) never
//    leaves its thread: it is kept with its block, or in pError, and raised
//    again by the main thread once every worker has stopped, at the point
//    of the report where the read loop would have raised it.
#include "scan/parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "scan/aligned_buffer.h"
#include "scan/window.h"

// The sanitizer builds keep the hand-out's assertions: a broken rule stops
// the run there. The others leave them out.
#ifdef KVOND_CHECKED
#undef NDEBUG
#endif
#include <cassert>

namespace {

// The starts, and their bytes, that a block's results keep of a block to
// mask; a block with more is owned. Half of what they were: a block with
// more than PARALLEL_DENSE_STARTS counts as dense anyway, and the room goes
// to more threads (17 fit where 14 did).
constexpr std::size_t SLOT_STARTS = 1024;
constexpr std::size_t SLOT_START_BYTES = 16 * 1024;
// What a slot holds of a block's results itself, a few found lines or
// starts and their bytes: a block with more takes the ring's results, which
// are fewer. "password" in 1 GiB of code, three lines a block, took the
// ring's results for nearly every block and waited for them as a dense
// report does: with two of 15 CPUs busy with other work, 27.9 ms against
// 35.0 ms before and 15.4 ms on the 13 idle ones alone. Room for 4 KiB a
// slot made it 15.4 ms, but takes the memory of threads; 2 KiB a slot, with
// 32 slots and one result a worker, 19.2 ms, and made dense reports slower
// ("e" 413 against 365 ms idle, "int" 40.5 against 33.3).
constexpr std::size_t SLOT_SMALL_BYTES = 256;
constexpr std::size_t SLOT_SMALL_STARTS = 8;
// The ring's slots: a worker, and a few more. The writer stays this many
// blocks behind the fastest worker before any waits, and a block that one
// worker is late with holds up the others only once they are that far ahead.
// With two slots a worker, and their found lines reserved in each, rare
// "zzqxj" in 1 GiB of code on 8 CPUs, two of them busy with other work, took
// 59.5 ms, against 21.8 ms on the six idle ones alone (the copy floor of 8
// threads there: 27.4 ms); with 64 slots a worker, 28.3 ms, and 21.0
// against 25.2 ms on 8 idle CPUs; 16 to 64 slots did about as well.
constexpr std::size_t SLOTS_PER_WORKER = 24;
constexpr std::size_t SLOTS_EXTRA = 2;
// The results: block k takes those of k modulo their count, free once the
// block that many before it is written out, so that a block that finds
// something waits for no more than its slot once did. Results kept a worker
// instead, taken by its blocks in turn, made a worker wait for the block it
// had claimed just before, a block or two ahead of the writing: "e" in
// 256 MiB of code on 8 CPUs took 2.6 s, against 0.19 s.
constexpr std::size_t RESULTS_PER_WORKER = 2;
constexpr std::size_t RESULTS_EXTRA = 2;

// Why the threads stopped before the last block: the file ended, a masking
// failed, an error, or the blocks to mask are too dense for them.
enum class Stop { none, ended, failed, error, dense };

constexpr std::size_t NO_BLOCK = SIZE_MAX;

// What a block found, made ahead by its worker: found lines, or with "/w"
// the starts for the writer. Their room is reserved before the threads
// start, and stays.
struct Results {
    // What they hold at most: the found lines' bytes; the starts, and their
    // bytes.
    std::size_t nTextMax = 0, nStartsMax = 0, nBytesMax = 0;
    std::string sText; // its occurrences as the sink made them ahead
    // With "/w", its starts: each at file offset lAt, its bytes as read at
    // sBytes[nOff], with nBefore and nAfter bytes beside its occurrence.
    struct Start {
        std::int64_t lAt;
        std::size_t nOff;
        std::uint8_t nBefore, nAfter;
    };
    std::vector<Start> starts;
    std::string sBytes;

    // Room for nText bytes of found lines, or with bOverwrite for nStarts
    // starts and nBytes of their bytes.
    void Reserve(bool bOverwrite, std::size_t nText, std::size_t nStarts, std::size_t nBytes) {
        if (bOverwrite) {
            nStartsMax = nStarts;
            nBytesMax = nBytes;
            starts.reserve(nStartsMax);
            sBytes.reserve(nBytesMax);
        } else {
            nTextMax = nText;
            sText.reserve(nTextMax);
        }
    }
    bool HasRoomForLine(std::size_t nLineMax) const { return sText.size() + nLineMax <= nTextMax; }
    bool HasRoomForStart(std::size_t n) const {
        return starts.size() < nStartsMax && sBytes.size() + n + 2 <= nBytesMax;
    }
    void Clear() {
        sText.clear();
        starts.clear();
        sBytes.clear();
    }
    // What r holds, after what these hold.
    void Append(const Results& r) {
        sText += r.sText;
        for (const Start& t : r.starts)
            starts.push_back({t.lAt, sBytes.size() + t.nOff, t.nBefore, t.nAfter});
        sBytes += r.sBytes;
    }
};

// One block in the ring. Each on cache lines of its own: neighbouring
// blocks are most often another worker's.
struct alignas(64) Slot {
    std::atomic<std::size_t> nReady{0}; // k + 1 once block k's results are in
    // Moved on when the slot is freed: a worker that waits for it, to fill
    // it, to have its buffer back or its results, looks at it.
    std::atomic<std::uint32_t> nFreed{0};
    bool bOwned = false;             // the rest of its starts are left to the writer,
    struct Worker* pOwner = nullptr; // in this worker's buffer
    bool bShort = false;             // the file ended inside the window: the scan ends with it
    bool bFound = false;             // its worker accepted an occurrence
    std::exception_ptr pError;       // its read or search failed
    // What it found: in small, while that holds it, else in the ring's
    // results; null: nothing.
    Results* pResults = nullptr;
    Results small;
    std::size_t nMade = 0; // how many occurrences its worker made ahead

    // Ready for a block of its own.
    void Clear() {
        bShort = bFound = false;
        pError = nullptr;
        pResults = nullptr;
        nMade = 0;
    }
};

struct Job;

// What a worker thread owns.
struct Worker {
    Job* pJob = nullptr;
    AlignedBuffer buf;
    Window w;             // of its latest block
    bool bResume = false; // more starts follow from stResume, at its turn
    FindState stResume;
    // The owned block whose rest the writer searches in buf, until it is
    // written out; NO_BLOCK when buf is this worker's alone.
    std::size_t kOwned = NO_BLOCK;
    std::string sNoText; // what a sink that makes no lines makes: nothing
    // What it last learnt of the file's data: holes from lAsked to
    // data.lStart, data from there to data.lEnd.
    std::int64_t lAsked = INT64_MAX;
    CDataExtent data;
    CThread thread;
};

struct Job {
    Job(CFile& f, const Finder& fi, Acceptor& a, const ScanOptions& o, std::size_t nLen,
        const BlockShape& shape, std::size_t nCount)
        : file(f), finder(fi), acc(a), opt(o), n(nLen), nBlockBytes(shape.nBlock),
          nSlotText(shape.nSlotText), nPad(CarryRoom(nLen)), nBlockCount(nCount) {}

    CFile& file;
    const Finder& finder;
    Acceptor& acc;
    const ScanOptions& opt;
    const std::size_t n;           // the string's length
    const std::size_t nBlockBytes; // the bytes of a block
    const std::size_t nSlotText;   // the found lines a block's results keep
    const std::size_t nPad;        // room before a block's first byte in a buffer
    const std::size_t nBlockCount; // how many blocks the threads search
    std::unique_ptr<Slot[]> slots; // block k in slots[k % nSlots]
    std::size_t nSlots = 0;
    std::unique_ptr<Results[]> results; // block k's in results[k % nResults], if any
    std::size_t nResults = 0;

    // Each on a cache line of its own: every worker touches them.
    alignas(64) std::atomic<std::size_t> nNextClaim{0};
    alignas(64) std::atomic<std::size_t> nWritten{0}; // blocks written out, in order
    alignas(64) std::atomic<bool> bWriting{false};
    std::atomic<Stop> stop{Stop::none};
    std::exception_ptr pError;   // set by the writer that stops, before stop
    bool bFound = false;         // written by writers only
    std::size_t nDenseInRow = 0; // owned blocks written in a row; writers only
};

// Waits on a until bReady() holds; false when the threads stop first.
template <typename Ready> bool Await(Job& job, std::atomic<std::uint32_t>& a, Ready&& bReady) {
    for (;;) {
        const std::uint32_t seen = a.load(std::memory_order_acquire);
        if (job.stop.load(std::memory_order_acquire) != Stop::none) return false;
        if (bReady()) return true;
        WaitWhile(a, seen);
    }
}

// The threads stop: every waiter sees it at its next look.
void AdvanceAll(Job& job) {
    for (std::size_t i = 0; i < job.nSlots; ++i) Advance(job.slots[i].nFreed);
}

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

// Gives block k of slot the ring's results, once the block that held them
// before is written out, with what its small results held; false when the
// threads stop first.
bool TakeResults(Job& job, Slot& slot, std::size_t k) {
    if (k >= job.nResults) {
        const std::size_t kBefore = k - job.nResults;
        if (!Await(job, job.slots[kBefore % job.nSlots].nFreed, [&job, kBefore] {
                return job.nWritten.load(std::memory_order_acquire) > kBefore;
            }))
            return false;
    }
    Results& r = job.results[k % job.nResults];
    r.Clear();
    r.Append(slot.small);
    slot.pResults = &r;
    return true;
}

// Whether the results of block k of slot hold one more of what bRoom says,
// in its small results first, then in the ring's; false when the threads
// stop first.
template <typename Room> bool HaveRoom(Job& job, Slot& slot, std::size_t k, Room&& bRoom) {
    if (slot.pResults == nullptr) {
        slot.small.Clear();
        slot.pResults = &slot.small;
    }
    if (bRoom(*slot.pResults)) return true;
    return slot.pResults == &slot.small && TakeResults(job, slot, k) && bRoom(*slot.pResults);
}

// With masks, what becomes of a start depends on the masks before it: the
// start and the bytes around it go into the block's results, and the writer
// decides.
void TakeStartsForWriter(Job& job, Worker& me, Slot& slot, std::size_t k, FindState st) {
    const Window& w = me.w;
    TakeWhileRoom(
        job, me, st,
        [&] {
            return HaveRoom(job, slot, k,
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
            if (!HaveRoom(job, slot, k,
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
    unsigned char* const pInto = me.buf.get() + job.nPad - static_cast<std::size_t>(lBlock - lBase);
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
    // Blocks are written out one at a time, in order.
    assert(job.nWritten.load(std::memory_order_relaxed) == k);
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
    const bool bStops = why != Stop::none && job.stop.load(std::memory_order_relaxed) == Stop::none;
    if (bStops) {
        job.pError = pError;
        job.stop.store(why, std::memory_order_seq_cst);
    }
    job.nWritten.store(k + 1, std::memory_order_seq_cst);
    // Free for block k + R, whose worker may wait for it.
    Advance(slot.nFreed);
    if (bStops) AdvanceAll(job);
}

// Whether the next block to write out is ready.
bool NextIsReady(Job& job) {
    const std::size_t k = job.nWritten.load(std::memory_order_seq_cst);
    if (k == job.nBlockCount) return false;
    return job.slots[k % job.nSlots].nReady.load(std::memory_order_seq_cst) == k + 1;
}

// With the writing taken: writes out the ready blocks in order while the
// next one is ready, then lets the writing go, taking it up again for a
// block made ready meanwhile. An owned block's remaining starts are searched
// here, in its worker's buffer: the writing goes on with no hand-over.
void WriteReady(Job& job) {
    do {
        while (job.stop.load(std::memory_order_relaxed) == Stop::none && NextIsReady(job)) {
            const std::size_t k = job.nWritten.load(std::memory_order_relaxed);
            Slot& slot = job.slots[k % job.nSlots];
            WriteAndFinish(job, slot, k, slot.bOwned ? slot.pOwner : nullptr);
        }
        job.bWriting.store(false, std::memory_order_seq_cst);
    } while (job.stop.load(std::memory_order_relaxed) == Stop::none && NextIsReady(job) &&
             !job.bWriting.exchange(true, std::memory_order_seq_cst));
}

void RunWorker(void* pWorker) {
    Worker& me = *static_cast<Worker*>(pWorker);
    Job& job = *me.pJob;
    for (;;) {
        if (job.stop.load(std::memory_order_acquire) != Stop::none) return;
        const std::size_t k = job.nNextClaim.fetch_add(1, std::memory_order_relaxed);
        if (k >= job.nBlockCount) return;
        // Its slot is free once block k - R is written out.
        Slot& slot = job.slots[k % job.nSlots];
        if (!Await(job, slot.nFreed, [&job, k] {
                return job.nWritten.load(std::memory_order_acquire) + job.nSlots > k;
            }))
            return;
        // The slot is free, and the buffer is this worker's: no owned block
        // of its own is still searched in it.
        assert(job.nWritten.load(std::memory_order_acquire) + job.nSlots > k);
        assert(me.kOwned == NO_BLOCK || job.nWritten.load(std::memory_order_acquire) > me.kOwned);
        me.kOwned = NO_BLOCK;
        // Once the block is ready the slot is the writer's, and then the next
        // claimer's: what this worker needs of it after that, it keeps.
        const bool bOwned = ReadAndSearch(job, me, slot, k);
        if (bOwned) me.kOwned = k;
        slot.bOwned = bOwned;
        slot.pOwner = &me;
        slot.nReady.store(k + 1, std::memory_order_seq_cst);
        if (NextIsReady(job) && !job.bWriting.exchange(true, std::memory_order_seq_cst))
            WriteReady(job);
        // Masks due for the device go from here, outside the writing, which
        // another thread takes up meanwhile.
        if (job.acc.Masks() != nullptr) HandBehind(*job.acc.Masks());
        // An owned block's starts are searched in this buffer: it is this
        // worker's again once the block is written out.
        if (bOwned && !Await(job, slot.nFreed, [&job, k] {
                return job.nWritten.load(std::memory_order_acquire) > k;
            }))
            return;
    }
}

} // namespace

std::size_t DenseInRow(std::size_t nBefore, bool bOwned, std::size_t nStarts) {
    return bOwned || nStarts > PARALLEL_DENSE_STARTS ? nBefore + 1 : 0;
}

bool StopsDense(bool bOverwrite, std::size_t nInRow) {
    return bOverwrite && nInRow == PARALLEL_DENSE_BLOCKS;
}

BlockShape ShapeFor(std::size_t nBlock, std::size_t nLineMax, std::size_t nStarts,
                    std::size_t nSample) {
    BlockShape shape{nBlock, PARALLEL_SLOT_TEXT};
    if (nSample == 0) return shape;
    // The lines of nBytes of the file, as the sample foretells them.
    const auto lines = [&](std::size_t nBytes) {
        return static_cast<double>(nBytes) * static_cast<double>(nStarts) *
               static_cast<double>(nLineMax) / static_cast<double>(nSample);
    };
    constexpr double FILL = 0.75;
    while (shape.nBlock / 2 >= PARALLEL_BLOCK_MIN &&
           lines(shape.nBlock) > FILL * static_cast<double>(PARALLEL_SLOT_TEXT))
        shape.nBlock /= 2;
    const double want = std::ceil(lines(shape.nBlock) / FILL);
    if (want > static_cast<double>(PARALLEL_SLOT_TEXT))
        shape.nSlotText = want < static_cast<double>(PARALLEL_SLOT_TEXT_MAX)
                              ? RoundUp(static_cast<std::size_t>(want), SCAN_ALIGN)
                              : PARALLEL_SLOT_TEXT_MAX;
    return shape;
}

namespace {

// The bytes of one block's results.
std::size_t ResultsBytes(bool bOverwrite, const BlockShape& shape) {
    return bOverwrite ? SLOT_STARTS * sizeof(Results::Start) + SLOT_START_BYTES : shape.nSlotText;
}

// The bytes of a slot, its small results' room included.
std::size_t SlotBytes(bool bOverwrite) {
    return sizeof(Slot) + (bOverwrite ? SLOT_SMALL_STARTS * sizeof(Results::Start) : 0) +
           SLOT_SMALL_BYTES;
}

// The bytes of a worker, its slots and its share of the least results.
std::size_t WorkerBytes(bool bOverwrite, std::size_t n, const BlockShape& shape) {
    return CarryRoom(n) + shape.nBlock + RESULTS_PER_WORKER * ResultsBytes(bOverwrite, shape) +
           SLOTS_PER_WORKER * SlotBytes(bOverwrite);
}

// The bytes that the workers share: the extra slots and results.
std::size_t SharedBytes(bool bOverwrite, const BlockShape& shape) {
    return SLOTS_EXTRA * SlotBytes(bOverwrite) + RESULTS_EXTRA * ResultsBytes(bOverwrite, shape);
}

std::size_t SlotsFor(unsigned nThreads) {
    return SLOTS_PER_WORKER * nThreads + SLOTS_EXTRA;
}

std::size_t LeastResultsFor(unsigned nThreads) {
    return RESULTS_PER_WORKER * nThreads + RESULTS_EXTRA;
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
    const std::size_t nMore =
        PARALLEL_MEMORY > nUsed ? (PARALLEL_MEMORY - nUsed) / ResultsBytes(bOverwrite, shape) : 0;
    return std::min(nLeast + nMore, SlotsFor(nThreads));
}

unsigned ThreadsThatPay(std::int64_t lData, unsigned nCpus, unsigned nFit) {
    const auto nPay = static_cast<unsigned>(
        std::sqrt(static_cast<double>(std::max<std::int64_t>(lData, 0) / PARALLEL_START_BYTES)));
    const unsigned nThreads = std::min({nCpus, nPay, nFit});
    return nThreads < PARALLEL_MIN_CPUS ? 0 : nThreads;
}

unsigned CpusToUse(unsigned nCpus, unsigned nBusy) {
    const unsigned nFree = nCpus - std::min(nBusy, nCpus);
    if (nFree >= PARALLEL_MIN_CPUS) return nFree;
    return std::min(nCpus, std::max(nCpus / 2, PARALLEL_MIN_CPUS));
}

unsigned FewerThreads(unsigned nThreads) {
    return nThreads / 2;
}

namespace {

// The starts of the densest of PARALLEL_SAMPLES stretches of FINDER_SAMPLE
// bytes, the file's first and the others spread evenly over it, for a
// report's blocks; none counted when the memory or a read is refused (the
// scan itself meets that read where it stands).
struct Sample {
    std::size_t nStarts = 0;
    std::size_t nBytes = 0;
};

Sample DensestSample(CFile& file, const Finder& finder, std::int64_t lSize) {
    Sample densest;
    try {
        const AlignedBuffer bytes = AllocAligned(FINDER_SAMPLE);
        for (std::int64_t k = 0; k < PARALLEL_SAMPLES; ++k) {
            const std::int64_t lAt = lSize * k / PARALLEL_SAMPLES / SCAN_ALIGN * SCAN_ALIGN;
            const std::size_t nBytes = file.ReadAt(bytes.get(), FINDER_SAMPLE, lAt);
            if (nBytes == 0) continue;
            std::size_t nStarts = 0;
            FindState st;
            while (FindNext(finder, bytes.get(), nBytes, st) != FIND_NONE) ++nStarts;
            // More starts a byte.
            if (densest.nBytes == 0 ||
                std::uint64_t{nStarts} * densest.nBytes > std::uint64_t{densest.nStarts} * nBytes)
                densest = {nStarts, nBytes};
        }
    } catch (const CFileException&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return densest;
}

// Everything the threads will need is had before any of them starts, so
// that none runs out of memory half way. Memory that a run on one
// processor would not need is not worth an abnormal end: with less of it
// fewer threads run (nThreads is lowered), and without it the read loop
// does all (null).
std::unique_ptr<Worker[]> ProvideFor(Job& job, unsigned& nThreads) {
    // The first try spends what memory is left on more results; after a
    // refusal the least are tried, then fewer threads.
    bool bMore = true;
    for (;;) {
        try {
            job.nSlots = SlotsFor(nThreads);
            job.slots.reset(new Slot[job.nSlots]);
            for (std::size_t i = 0; i < job.nSlots; ++i)
                job.slots[i].small.Reserve(job.opt.bOverwrite != 0, SLOT_SMALL_BYTES,
                                           SLOT_SMALL_STARTS, SLOT_SMALL_BYTES);
            job.nResults = bMore ? ResultsThatFit(job.opt.bOverwrite != 0, job.n,
                                                  {job.nBlockBytes, job.nSlotText}, nThreads)
                                 : LeastResultsFor(nThreads);
            job.results.reset(new Results[job.nResults]);
            for (std::size_t i = 0; i < job.nResults; ++i)
                job.results[i].Reserve(job.opt.bOverwrite != 0, job.nSlotText, SLOT_STARTS,
                                       SLOT_START_BYTES);
            std::unique_ptr<Worker[]> workers(new Worker[nThreads]);
            for (unsigned t = 0; t < nThreads; ++t) {
                workers[t].pJob = &job;
                workers[t].buf = AllocAligned(job.nPad + job.nBlockBytes);
            }
            return workers;
        } catch (const std::bad_alloc&) {
            job.results.reset();
            job.slots.reset();
            if (std::exchange(bMore, false)) continue;
            nThreads = FewerThreads(nThreads);
            if (nThreads == 0) return nullptr;
        }
    }
}

} // namespace

Handover ScanParallel(CFile& file, const Finder& finder, Acceptor& acc, const ScanOptions& opt,
                      std::size_t n, std::size_t nBlock, unsigned nThreads) {
    const std::int64_t lSize = file.RegularSize();
    BlockShape shape{nBlock, PARALLEL_SLOT_TEXT};
    if (nThreads == 0) {
        // A sparse file is worth threads for its data only: its holes are
        // skipped faster by one.
        const std::int64_t lData = std::min(lSize, file.StoredSize());
        const unsigned nCpus = CpusAllowed();
        if (ThreadsThatPay(lData, nCpus, UINT_MAX) == 0 ||
            file.CachedShare() < PARALLEL_CACHED_SHARE)
            return {};
        // A report's blocks are shaped by the samples; masking keeps its
        // blocks, whose density stops the threads.
        if (!opt.bOverwrite) {
            const Sample sample = DensestSample(file, finder, lSize);
            shape = ShapeFor(nBlock, acc.Sink().FoundMax(), sample.nStarts, sample.nBytes);
        }
        nThreads = ThreadsThatPay(lData, CpusToUse(nCpus, CpusBusyElsewhere(nCpus)),
                                  ThreadsThatFit(opt.bOverwrite != 0, n, shape));
        if (nThreads == 0) return {};
    }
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

    Job job(file, finder, acc, opt, n, shape, nBlocks);
    const std::unique_ptr<Worker[]> workers = ProvideFor(job, nThreads);
    if (!workers) return {};

    // Those the system refuses to start are done without; with none the
    // read loop does all. The threads end when the blocks are all written
    // out, or at the stop.
    // Meanwhile the threads hand the masks behind them to the device.
    unsigned nStarted = 0;
    Masker* const pMasker = acc.Masks();
    if (pMasker != nullptr) HandBehindElsewhere(*pMasker, true);
    while (nStarted < nThreads && workers[nStarted].thread.Start(RunWorker, &workers[nStarted]))
        ++nStarted;
    for (unsigned t = 0; t < nStarted; ++t) workers[t].thread.Join();
    if (pMasker != nullptr) HandBehindElsewhere(*pMasker, false);
    if (nStarted == 0) return {};
    // Every block was written out, unless the threads stopped: a block made
    // ready while its writer let the writing go is written by that writer's
    // second look.
    assert(job.stop.load() != Stop::none || job.nWritten.load() == nBlocks);
    if (job.pError) std::rethrow_exception(job.pError);
    Handover h;
    h.bFound = job.bFound;
    h.lResume = static_cast<std::int64_t>(job.nWritten.load()) * lBlock;
    h.bSearched = true;
    const Stop stop = job.stop.load();
    if (stop == Stop::ended || stop == Stop::failed) h.step = ScanStep::over;
    return h;
}
