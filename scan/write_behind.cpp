// The hand-over of the masks' stores to the device, behind the masks, so
// that it writes while the search goes on and the flush at the end waits on
// the last stretch's alone (a rare string's masks spread over a large file,
// written one page after another at the flush, would take longer than its
// search). While the threads run, a stretch is left to the next of them
// that ends a block, outside the writing in order, which one thread does at
// a time: each hand-over waits on every processor's answer to the
// unmapping, and the threads would wait on the writer meanwhile.
#include "platform/thread.h"
#include "scan/mask_steps.h"

namespace {

// Where a stretch of masks due for the device stands, while the threads run.
constexpr std::uint32_t BEHIND_NONE = 0;
constexpr std::uint32_t BEHIND_DUE = 1;   // it waits in [lDueFrom, lDueTo)
constexpr std::uint32_t BEHIND_TAKEN = 2; // a thread hands it on

// Hands [lFrom, lTo) to the device, or, while the threads run, leaves it for
// HandBehind. One left before that no other thread took, as while they all
// wait for the writing, is handed on here first, and one that another
// thread still hands on is waited for: the masks never run more than two
// stretches ahead of the device, and the view holds about as many of the
// file's pages as on one CPU, where stretches left to grow meanwhile would
// hold many times that.
void HandOn(Masker& m, std::int64_t lFrom, std::int64_t lTo) {
    if (!m.bBehindElsewhere) {
        m.view.WriteBehind(lFrom, lTo);
        return;
    }
    SettleBehind(m);
    m.lDueFrom = lFrom;
    m.lDueTo = lTo;
    m.behind.store(BEHIND_DUE, std::memory_order_release);
}

} // namespace

void SettleBehind(Masker& m) {
    if (!m.bBehindElsewhere) return;
    HandBehind(m);
    for (std::uint32_t now; (now = m.behind.load(std::memory_order_acquire)) != BEHIND_NONE;)
        WaitWhile(m.behind, now);
}

void WriteBehind(Masker& m, std::int64_t lStart, std::int64_t lEnd) {
    if (m.lUnwrittenFrom >= 0 && lStart - m.lUnwrittenFrom >= WRITE_BEHIND) {
        HandOn(m, m.lUnwrittenFrom, m.lUnwrittenTo);
        m.lUnwrittenFrom = -1;
    }
    if (m.lUnwrittenFrom < 0) m.lUnwrittenFrom = lStart;
    m.lUnwrittenTo = lEnd;
}

void HandBehindElsewhere(Masker& m, bool bOn) {
    if (!bOn) HandBehind(m);
    m.bBehindElsewhere = bOn;
}

void HandBehind(Masker& m) {
    std::uint32_t due = BEHIND_DUE;
    if (m.behind.load(std::memory_order_relaxed) != BEHIND_DUE ||
        !m.behind.compare_exchange_strong(due, BEHIND_TAKEN, std::memory_order_acquire))
        return;
    m.view.WriteBehind(m.lDueFrom, m.lDueTo);
    m.behind.store(BEHIND_NONE, std::memory_order_release);
}
