// Threads each read their own block with a positioned read into a slot of a
// small ring and search it. The blocks are written out in file order, found
// lines and masks, by whichever thread finished the next one, one thread at
// a time, so the report and the file are the sequential ones; the main
// thread only waits for the end. The threads run at most the ring's size
// ahead of the writing, which keeps the memory constant. Nothing but this
// file starts threads.
#include "scan/parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "scan/aligned_buffer.h"
#include "scan/found_line.h"
#include "scan/mask.h"
#include "scan/sequential_scan.h"
#include "scan/state.h"

namespace {

// What a slot holds of its block's results: the starts found, and their
// found lines. The thread writing the block out searches on past what does
// not fit.
constexpr std::size_t SLOT_HITS = 4096;
constexpr std::size_t SLOT_TEXT = 64 * 1024;
// When most blocks do not fit, the thread writing them out does the search
// too and the others wait: from DENSE_BLOCKS such blocks on, and more than
// half of all so far, the sequential loop goes on alone.
constexpr std::size_t DENSE_BLOCKS = 8;

// Block k holds the starts that the sequential loop finds after its k-th
// read: from kB - n to (k+1)B - n, whose occurrence and next byte end inside
// the block. Its window reaches from the byte before the first of them to
// the block's end.
struct Slot {
    AlignedBuffer buf;
    unsigned char* pWindow = nullptr;
    std::size_t nWindow = 0; // bytes read into the window
    std::size_t nFirst = 0;  // window index of the block's first start
    std::size_t nHay = 0;    // its starts end before this window index
    std::int64_t lBase = 0;  // file offset of pWindow[0]
    bool bShort = false;     // the file ended inside the window
    int nError = 0;          // errno of the block's read, or 0
    std::size_t nHits = 0;
    std::uint32_t aHits[SLOT_HITS] = {};
    std::size_t nText = 0;
    char aText[SLOT_TEXT] = {};
    bool bFull = false; // the results did not fit; the search goes on from stResume
    FindState stResume;
    std::size_t nBlockIndex = 0;
    bool bReady = false;
};

struct Emitter;

struct Job {
    Job(const Finder& f, const std::string& sHead, std::size_t nLen, std::size_t nBlockBytes,
        std::size_t nBlockCount)
        : finder(f), sFoundHead(sHead), n(nLen), nBlock(nBlockBytes),
          nPad(RoundUp(nLen + 1, SCAN_ALIGN)), nBlocks(nBlockCount) {}

    const Finder& finder;
    const std::string& sFoundHead;
    std::size_t n;      // the string's length
    std::size_t nBlock; // bytes a block
    std::size_t nPad;   // room before a block's first byte in a slot
    std::size_t nBlocks;
    std::vector<Slot> slots;
    Emitter* pEmitter = nullptr;
    std::mutex mu;
    std::condition_variable cvFree, cvDone;
    bool bGo = false; // every worker that could start has started
    std::size_t nNextClaim = 0, nEmitted = 0;
    bool bEmitting = false; // a thread is writing out the blocks in order
    // How the scan stopped early: a read error, the file's end or a failed
    // masking, or a report too dense for threads.
    int nError = 0;
    bool bOver = false;
    std::size_t nDense = 0;
    bool bStop = false;
    // An error raised while a block was written out, for the main thread to
    // raise again once every worker has stopped.
    std::exception_ptr pError;
};

// The starts of the slot's block from st on, each handed to sink with the
// state that finds it again; sink returns false to stop there. With
// bChecks, only the starts that pass "/l" and "/r" as the file was read.
template <typename Sink>
void SearchBlock(const Job& job, const Slot& s, FindState st, bool bChecks, Sink&& sink) {
    for (;;) {
        const FindState at = st;
        const std::size_t p = FindNext(job.finder, s.pWindow, s.nHay, st);
        if (p == FIND_NONE) return;
        if (bChecks && !PassesLetterChecks(s.pWindow, s.nWindow, s.lBase, p, job.n, -1)) continue;
        if (!sink(p, at)) return;
    }
}

void ReadAndSearch(Job& job, Slot& s, std::size_t k) {
    const std::int64_t lBlock = static_cast<std::int64_t>(k * job.nBlock);
    const std::int64_t lEnd = lBlock + static_cast<std::int64_t>(job.nBlock);
    const std::int64_t n = static_cast<std::int64_t>(job.n);
    const std::int64_t lFirst = std::max<std::int64_t>(0, lBlock - n);
    s.lBase = std::max<std::int64_t>(0, lFirst - 1);
    // The block's first byte lands on a page boundary: the kernel copies at
    // the same alignment on both sides.
    s.pWindow = s.buf.get() + job.nPad - static_cast<std::size_t>(lBlock - s.lBase);
    s.nFirst = static_cast<std::size_t>(lFirst - s.lBase);
    s.nError = 0;
    s.nHits = s.nText = 0;
    s.bFull = false;
    const std::size_t want = static_cast<std::size_t>(lEnd - s.lBase);
    try {
        s.nWindow = theFile.ReadAt(s.pWindow, want, s.lBase);
    } catch (const CFileException& e) {
        s.nError = static_cast<int>(e.m_lOsError);
        return;
    }
    // Cut short, the file ended: the block ends the scan, all of it known.
    s.bShort = s.nWindow < want;
    s.nHay = s.bShort ? s.nWindow : want - 1;
    // Masking needs every start: which ones it takes depends on the masks
    // before them.
    const bool bChecks = !bOverwrite;
    const bool bLines = !bOverwrite && !bQuiet;
    const std::size_t nLineMax = FoundLineMax(job.sFoundHead);
    SearchBlock(job, s, FindState{s.nFirst, 0}, bChecks, [&](std::size_t p, const FindState& at) {
        if (s.nHits == SLOT_HITS || (bLines && s.nText + nLineMax > SLOT_TEXT)) {
            s.bFull = true;
            s.stResume = at;
            return false;
        }
        s.aHits[s.nHits++] = static_cast<std::uint32_t>(p);
        if (bLines)
            s.nText += FormatFound(s.aText + s.nText, job.sFoundHead,
                                   s.lBase + static_cast<std::int64_t>(p));
        return true;
    });
}

// The blocks in file order: found lines, and with "/w" the masks. One
// thread at a time does this, whichever finished the next block; Block
// returns false when a masking failed and the scan is over.
struct Emitter {
    const Job& job;
    std::optional<Masker> masks;
    // File offset just past the latest masked occurrence.
    std::int64_t lMaskEnd = -1;

    bool Take(const Slot& s, std::size_t p) {
        const std::int64_t lAt = s.lBase + static_cast<std::int64_t>(p);
        if (masks) {
            // As the sequential loop: on after the asterisks, which the
            // left check of the next start sees.
            if (lAt < lMaskEnd) return true;
            if (!PassesLetterChecks(s.pWindow, s.nWindow, s.lBase, p, job.n, lMaskEnd)) return true;
            bFound = 1;
            if (!bQuiet) WriteFound(job.sFoundHead, lAt);
            if (MaskMatch(*masks, s.pWindow + p, lAt) == MASK_FAILED) return false;
            // An interrupt ends the run here, between two occurrences.
            EndIfInterrupted();
            lMaskEnd = lAt + static_cast<std::int64_t>(job.n);
            return true;
        }
        bFound = 1;
        if (!bQuiet) WriteFound(job.sFoundHead, lAt);
        return true;
    }

    bool Block(const Slot& s) {
        if (masks) {
            for (std::size_t i = 0; i < s.nHits; ++i)
                if (!Take(s, s.aHits[i])) return false;
        } else {
            if (s.nHits > 0) bFound = 1;
            theConsole.WriteTranslated(std::string_view(s.aText, s.nText));
        }
        bool bGoOn = true;
        if (s.bFull) {
            SearchBlock(job, s, s.stResume, !masks, [&](std::size_t p, const FindState&) {
                bGoOn = Take(s, p);
                return bGoOn;
            });
        }
        EndIfInterrupted();
        return bGoOn;
    }
};

// Writes out the ready blocks in order while the next one is ready, with the
// lock held on entry and exit; the lock is let go while a block is written.
void EmitReady(Job& job, std::unique_lock<std::mutex>& lock) {
    job.bEmitting = true;
    while (!job.bStop && job.nEmitted < job.nBlocks) {
        Slot& s = job.slots[job.nEmitted % job.slots.size()];
        if (!s.bReady || s.nBlockIndex != job.nEmitted) break;
        lock.unlock();
        const int nError = s.nError;
        bool bOver = false;
        std::exception_ptr pError;
        try {
            bOver = nError == 0 && (!job.pEmitter->Block(s) || s.bShort);
        } catch (...) {
            pError = std::current_exception();
        }
        lock.lock();
        job.pError = pError;
        job.nError = nError;
        job.bOver = bOver;
        if (s.bFull) ++job.nDense;
        const bool bDense = job.nDense >= DENSE_BLOCKS && 2 * job.nDense > job.nEmitted + 1;
        job.bStop = nError != 0 || bOver || bDense || pError;
        s.bReady = false;
        ++job.nEmitted;
        // One slot came free: one worker can go on.
        job.cvFree.notify_one();
    }
    job.bEmitting = false;
    if (job.bStop || job.nEmitted == job.nBlocks) {
        job.nNextClaim = job.nBlocks; // no more blocks
        job.cvFree.notify_all();
        job.cvDone.notify_one();
    }
}

void Worker(void* pJob) {
    Job& job = *static_cast<Job*>(pJob);
    std::unique_lock<std::mutex> lock(job.mu);
    for (;;) {
        job.cvFree.wait(lock, [&job] {
            return job.nNextClaim >= job.nBlocks ||
                   (job.bGo && job.nNextClaim < job.nEmitted + job.slots.size());
        });
        if (job.nNextClaim >= job.nBlocks) return;
        const std::size_t k = job.nNextClaim++;
        lock.unlock();
        Slot& s = job.slots[k % job.slots.size()];
        ReadAndSearch(job, s, k);
        lock.lock();
        s.nBlockIndex = k;
        s.bReady = true;
        if (k == job.nEmitted && !job.bEmitting) EmitReady(job, lock);
    }
}

} // namespace

std::int64_t ScanParallel(Finder& finder, const std::string& sText, const std::string& sFoundHead,
                          std::size_t nBlock, unsigned nThreads, std::int64_t& lMaskEnd) {
    const std::int64_t lSize = theFile.RegularSize();
    if (nThreads == 0) {
        if (lSize < PARALLEL_MIN_BYTES) return 0;
        nThreads = std::min(CpusAllowed(), PARALLEL_MAX_THREADS);
        if (nThreads < PARALLEL_MIN_CPUS) return 0;
    }
    const std::size_t n = sText.size();
    // Whole blocks only; the starts after them, and whatever is appended
    // meanwhile, are the sequential loop's.
    const std::size_t nBlocks = lSize > 0 ? static_cast<std::size_t>(lSize) / nBlock : 0;
    if (nBlocks == 0) return 0;

    Job job(finder, sFoundHead, n, nBlock, nBlocks);
    // Memory that a run on one processor would not need is not worth an
    // abnormal end: without it the sequential loop does all.
    try {
        job.slots = std::vector<Slot>(nThreads + 2);
        for (Slot& s : job.slots) s.buf = AllocAligned(job.nPad + nBlock);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    Emitter emitter{job, {}, -1};
    if (bOverwrite) emitter.masks.emplace(sText);
    job.pEmitter = &emitter;

    // The first bytes of the file tell which of the string's bytes are rare.
    unsigned char* sample = job.slots[0].buf.get();
    TuneFinder(finder, sample, theFile.ReadAt(sample, std::min<std::size_t>(nBlock, 65536), 0));

    // Every worker starts before any block is read; those the system
    // refuses are done without, and with none the sequential loop does all.
    const std::unique_ptr<CThread[]> threads(new CThread[nThreads]);
    unsigned nStarted = 0;
    while (nStarted < nThreads && threads[nStarted].Start(Worker, &job)) ++nStarted;
    {
        std::unique_lock<std::mutex> lock(job.mu);
        if (nStarted == 0) job.nNextClaim = job.nBlocks;
        job.bGo = true;
        job.cvFree.notify_all();
        if (nStarted > 0)
            job.cvDone.wait(lock, [&job] {
                return !job.bEmitting && (job.bStop || job.nEmitted == job.nBlocks);
            });
    }
    for (unsigned t = 0; t < nStarted; ++t) threads[t].Join();
    if (nStarted == 0) return 0;
    lMaskEnd = emitter.lMaskEnd;
    if (job.pError) std::rethrow_exception(job.pError);
    if (job.nError != 0) throw CFileException(CFileException::generic, job.nError);
    return job.bOver ? PARALLEL_ENDED : static_cast<std::int64_t>(job.nEmitted * nBlock);
}
