// The hand-out of a threaded scan's blocks: a ring of slots, one a block,
// and the results that the blocks which find something fill, with the
// claims, the turns and the waits that hand them from worker to writer.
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
//  - stop is set once, by a writer, and then no block is claimed and no
//    wait is begun. A worker that waits (for a free slot, for results, or
//    for its buffer back) spins briefly and then sleeps in short steps,
//    looking at an atomic of the slot it waits on, which the writer that
//    frees the slot moves on: the writing makes no system call for it. A
//    single counter for all would wake every waiter at every block, and a
//    turn handed to an owner would cost a wake-up a block in the writing.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread.h"

// Why the threads stopped before the last block: the file ended, a masking
// failed, an error, or the blocks to mask are too dense for them.
enum class Stop { none, ended, failed, error, dense };

constexpr std::size_t NO_BLOCK = SIZE_MAX;

// What a block's results may hold: found lines' bytes, or with "/w" starts
// and their bytes. Reserved before the threads start, and counted by the
// memory budget (RoomBytes), from the same figures.
struct ResultsRoom {
    std::size_t nText = 0, nStarts = 0, nBytes = 0;
};

// What a block found, made ahead by its worker: found lines, or with "/w"
// the starts for the writer. Their room is reserved before the threads
// start, and stays.
struct Results {
    ResultsRoom room;  // what they hold at most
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

    // Room for found lines, or with bOverwrite for starts and their bytes.
    void Reserve(bool bOverwrite, const ResultsRoom& r);
    bool HasRoomForLine(std::size_t nLineMax) const {
        return sText.size() + nLineMax <= room.nText;
    }
    bool HasRoomForStart(std::size_t n) const {
        return starts.size() < room.nStarts && sBytes.size() + n + 2 <= room.nBytes;
    }
    void Clear() {
        sText.clear();
        starts.clear();
        sBytes.clear();
    }
    // What r holds, after what these hold.
    void Append(const Results& r);
};

// The bytes that results of room r take, found lines or starts.
std::size_t RoomBytes(bool bOverwrite, const ResultsRoom& r);

// What a slot holds of a block's results itself, a few found lines or
// starts and their bytes: a block with more takes the ring's results, which
// are fewer but larger (RingRoom). A slot's own room is small, so that the
// slots of many threads fit the memory; large enough that a rare string's
// block, a few lines, needs none of the ring's, which a dense report waits
// for.
ResultsRoom SmallRoom();
// The room of the ring's results: nSlotText bytes of found lines, or the
// starts that a block to mask keeps (a block with more is owned).
ResultsRoom RingRoom(std::size_t nSlotText);

struct Worker;

// One block in the ring. Each on cache lines of its own: neighbouring
// blocks are most often another worker's.
struct alignas(64) Slot {
    std::atomic<std::size_t> nReady{0}; // k + 1 once block k's results are in
    // Moved on when the slot is freed: a worker that waits for it, to fill
    // it, to have its buffer back or its results, looks at it.
    std::atomic<std::uint32_t> nFreed{0};
    bool bOwned = false;       // the rest of its starts are left to the writer,
    Worker* pOwner = nullptr;  // in this worker's buffer
    bool bShort = false;       // the file ended inside the window: the scan ends with it
    bool bFound = false;       // its worker accepted an occurrence
    std::exception_ptr pError; // its read or search failed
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

// The bytes of a slot, its small results' room included.
std::size_t SlotBytes(bool bOverwrite);

// The slots a worker adds to the ring, and the results. The writer stays
// this many blocks behind the fastest worker before any waits, and a block
// that one worker is late with holds up the others only once they are that
// far ahead; with only a slot or two a worker, another process's work on
// one of the processors holds up all.
constexpr std::size_t SLOTS_PER_WORKER = 24;
constexpr std::size_t SLOTS_EXTRA = 2;
// Block k takes the results of k modulo their count, free once the block
// that many before it is written out, so that a block that finds something
// waits for no more than its slot once did. (Results kept a worker instead,
// taken by its blocks in turn, would make a worker wait for the block it
// claimed just before, a block or two ahead of the writing.)
constexpr std::size_t RESULTS_PER_WORKER = 2;
constexpr std::size_t RESULTS_EXTRA = 2;

inline std::size_t SlotsFor(unsigned nThreads) {
    return SLOTS_PER_WORKER * nThreads + SLOTS_EXTRA;
}
inline std::size_t LeastResultsFor(unsigned nThreads) {
    return RESULTS_PER_WORKER * nThreads + RESULTS_EXTRA;
}

// The ring of a run: its slots and results, and the counters that hand the
// blocks out and write them in order.
struct BlockRing {
    explicit BlockRing(std::size_t nCount) : nBlockCount(nCount) {}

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

    // Allocates the slots of nThreads workers and nResults results, each
    // with its room reserved; throws std::bad_alloc, leaving none.
    void Provide(bool bOverwrite, std::size_t nSlotText, unsigned nThreads, std::size_t nResults);
    // Lets go of them, after a refusal.
    void Release();

    bool Stopped() const { return stop.load(std::memory_order_acquire) != Stop::none; }
    // Whether the next block to write out is ready.
    bool NextIsReady() const;
    // The threads stop: every waiter sees it at its next look.
    void AdvanceAll();
    // Gives block k of slot the ring's results, once the block that held
    // them before is written out, with what its small results held; false
    // when the threads stop first.
    bool TakeResults(Slot& slot, std::size_t k);
};

// Waits on a until bReady() holds; false when the threads stop first.
template <typename Ready>
bool Await(BlockRing& ring, std::atomic<std::uint32_t>& a, Ready&& bReady) {
    for (;;) {
        const std::uint32_t seen = a.load(std::memory_order_acquire);
        if (ring.Stopped()) return false;
        if (bReady()) return true;
        WaitWhile(a, seen);
    }
}

// Whether the results of block k of slot hold one more of what bRoom says,
// in its small results first, then in the ring's; false when the threads
// stop first.
template <typename Room> bool HaveRoom(BlockRing& ring, Slot& slot, std::size_t k, Room&& bRoom) {
    if (slot.pResults == nullptr) {
        slot.small.Clear();
        slot.pResults = &slot.small;
    }
    if (bRoom(*slot.pResults)) return true;
    return slot.pResults == &slot.small && ring.TakeResults(slot, k) && bRoom(*slot.pResults);
}
