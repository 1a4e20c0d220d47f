#include "scan/block_ring.h"

namespace {

// A slot's own room; a block to mask with more starts than the ring's
// results hold is owned, and one with more than PARALLEL_DENSE_STARTS
// counts as dense anyway.
constexpr ResultsRoom SMALL_ROOM{256, 8, 256};
constexpr std::size_t RING_STARTS = 1024;
constexpr std::size_t RING_START_BYTES = 16 * 1024;

} // namespace

ResultsRoom SmallRoom() {
    return SMALL_ROOM;
}

ResultsRoom RingRoom(std::size_t nSlotText) {
    return {nSlotText, RING_STARTS, RING_START_BYTES};
}

std::size_t RoomBytes(bool bOverwrite, const ResultsRoom& r) {
    return bOverwrite ? r.nStarts * sizeof(Results::Start) + r.nBytes : r.nText;
}

std::size_t SlotBytes(bool bOverwrite) {
    return sizeof(Slot) + RoomBytes(bOverwrite, SmallRoom());
}

void Results::Reserve(bool bOverwrite, const ResultsRoom& r) {
    if (bOverwrite) {
        room = {0, r.nStarts, r.nBytes};
        starts.reserve(room.nStarts);
        sBytes.reserve(room.nBytes);
    } else {
        room = {r.nText, 0, 0};
        sText.reserve(room.nText);
    }
}

void Results::Append(const Results& r) {
    sText += r.sText;
    for (const Start& t : r.starts)
        starts.push_back({t.lAt, sBytes.size() + t.nOff, t.nBefore, t.nAfter});
    sBytes += r.sBytes;
}

void BlockRing::Provide(bool bOverwrite, std::size_t nSlotText, unsigned nThreads,
                        std::size_t nResultsWanted) {
    try {
        nSlots = SlotsFor(nThreads);
        slots.reset(new Slot[nSlots]);
        for (std::size_t i = 0; i < nSlots; ++i) slots[i].small.Reserve(bOverwrite, SmallRoom());
        nResults = nResultsWanted;
        results.reset(new Results[nResults]);
        for (std::size_t i = 0; i < nResults; ++i)
            results[i].Reserve(bOverwrite, RingRoom(nSlotText));
    } catch (...) {
        Release();
        throw;
    }
}

void BlockRing::Release() {
    results.reset();
    slots.reset();
}

bool BlockRing::NextIsReady() const {
    const std::size_t k = nWritten.load(std::memory_order_seq_cst);
    if (k == nBlockCount) return false;
    return slots[k % nSlots].nReady.load(std::memory_order_seq_cst) == k + 1;
}

void BlockRing::AdvanceAll() {
    for (std::size_t i = 0; i < nSlots; ++i) Advance(slots[i].nFreed);
}

bool BlockRing::TakeResults(Slot& slot, std::size_t k) {
    if (k >= nResults) {
        const std::size_t kBefore = k - nResults;
        if (!Await(*this, slots[kBefore % nSlots].nFreed,
                   [this, kBefore] { return nWritten.load(std::memory_order_acquire) > kBefore; }))
            return false;
    }
    Results& r = results[k % nResults];
    r.Clear();
    r.Append(slot.small);
    slot.pResults = &r;
    return true;
}
