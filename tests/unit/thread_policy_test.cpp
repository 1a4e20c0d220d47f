// How many threads search, when dense masking stops them and what memory
// refused leaves: the threaded scan's policy, case by case, so that a change
// of it shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

#include "platform/thread.h"
#include "scan/thread_policy.h"
#ifdef __linux__
#include "spinner.h"
#endif

namespace {

constexpr std::int64_t MIB = 1 << 20;
constexpr std::size_t BLOCK = 256 * 1024;

TEST(ThreadPolicy, ThreadsThatPay) {
    struct Case {
        std::int64_t lData;
        unsigned nCpus, nFit, nWant;
    } cases[] = {
        {-1, 15, 15, 0},          // not a regular file
        {0, 15, 15, 0},           // empty
        {7 * MIB, 15, 15, 0},     // one thread would pay: none
        {8 * MIB, 15, 15, 2},     // the square root of the data in 2 MiB
        {64 * MIB, 15, 15, 5},    //
        {1024 * MIB, 15, 15, 15}, // as many as may run
        {1024 * MIB, 64, 15, 15}, // as many as fit
        {1024 * MIB, 1, 15, 0},   // one CPU: none
        {1024 * MIB, 8, 3, 3},    //
        {1024 * MIB, 8, 1, 0},    // one fits: none
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadsThatPay(c.lData, c.nCpus, c.nFit), c.nWant)
            << c.lData << " bytes, " << c.nCpus << " CPUs, " << c.nFit << " fit";
}

TEST(ThreadPolicy, ThreadsThatFitTheMemory) {
    const BlockShape block{BLOCK, PARALLEL_SLOT_TEXT};
    EXPECT_EQ(ThreadsThatFit(false, 6, block), 15u);
    EXPECT_EQ(ThreadsThatFit(false, 4095, block), 15u);   // the carry still one page
    EXPECT_EQ(ThreadsThatFit(false, 100000, block), 12u); // a long string's carry
    EXPECT_EQ(ThreadsThatFit(false, 6, {4 * MIB, PARALLEL_SLOT_TEXT}), 1u); // large blocks
    EXPECT_EQ(ThreadsThatFit(false, 6, {8 * MIB, PARALLEL_SLOT_TEXT}), 0u); // one does not fit
    // The least blocks of the densest report, with the largest slots.
    EXPECT_EQ(ThreadsThatFit(false, 6, {PARALLEL_BLOCK_MIN, PARALLEL_SLOT_TEXT_MAX}), 10u);
    // The starts' slots of "/w", as a 64-bit machine lays them out.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(ThreadsThatFit(true, 6, block), 17u);
    }
}

// The results of blocks in hand: two a worker and two more, and what memory
// the threads leave, up to one a slot of the ring.
TEST(ThreadPolicy, ResultsFillTheMemoryLeft) {
    constexpr std::size_t KIB = 1024;
    struct Case {
        std::size_t nBlock;
        unsigned nThreads;
        std::size_t nWant;
    } cases[] = {
        {BLOCK, 15, 32},   // the threads take all
        {4 * KIB, 15, 91}, // small blocks leave room
        {16 * KIB, 2, 50}, // one a slot at most
        {4 * KIB, 1, 26},  //
        {BLOCK, 40, 82},   // more threads than fit: the least
    };
    // The slots as a 64-bit machine lays them out.
    if (sizeof(void*) != 8) GTEST_SKIP();
    for (const Case& c : cases)
        EXPECT_EQ(ResultsThatFit(false, 6, {c.nBlock, PARALLEL_SLOT_TEXT}, c.nThreads), c.nWant)
            << c.nBlock << " " << c.nThreads;
}

// A report's blocks from a sample of the file: as large as they
// come while the lines foretold fill no more than three quarters of a slot,
// then the least with a slot to fit them.
TEST(ThreadPolicy, BlocksShapedByTheSample) {
    constexpr std::size_t KIB = 1024, SAMPLE = 64 * KIB;
    struct Case {
        std::size_t nLineMax, nStarts, nSample, nBlock, nSlotText;
    } cases[] = {
        {38, 5, SAMPLE, BLOCK, PARALLEL_SLOT_TEXT},              // rare
        {0, SAMPLE, SAMPLE, BLOCK, PARALLEL_SLOT_TEXT},          // "/q": no lines
        {38, 0, 0, BLOCK, PARALLEL_SLOT_TEXT},                   // no sample
        {38, 320, SAMPLE, BLOCK, PARALLEL_SLOT_TEXT},            // 48 KiB a block: fits
        {38, 330, SAMPLE, 128 * KIB, PARALLEL_SLOT_TEXT},        // just past it
        {38, 4800, SAMPLE, 16 * KIB, PARALLEL_SLOT_TEXT},        // "e" in code
        {38, 21846, SAMPLE, 4 * KIB, 68 * KIB},                  // a start every third byte
        {38, SAMPLE, SAMPLE, 4 * KIB, 204 * KIB},                // every byte
        {1030, SAMPLE, SAMPLE, 4 * KIB, PARALLEL_SLOT_TEXT_MAX}, // and long lines
    };
    for (const Case& c : cases) {
        const BlockShape got = ShapeFor(BLOCK, c.nLineMax, c.nStarts, c.nSample);
        EXPECT_EQ(got.nBlock, c.nBlock) << c.nLineMax << " " << c.nStarts << " " << c.nSample;
        EXPECT_EQ(got.nSlotText, c.nSlotText) << c.nLineMax << " " << c.nStarts << " " << c.nSample;
    }
}

TEST(ThreadPolicy, DenseMaskingStopsTheThreads) {
    struct Case {
        std::size_t nBefore;
        bool bOwned;
        std::size_t nStarts, nWant;
    } cases[] = {
        {0, false, 0, 0}, {2, false, 256, 0}, {2, false, 257, 3},
        {3, true, 0, 4},  {3, false, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DenseInRow(c.nBefore, c.bOwned, c.nStarts), c.nWant)
            << c.nBefore << " " << c.bOwned << " " << c.nStarts;
    EXPECT_FALSE(StopsDense(true, 3));
    EXPECT_TRUE(StopsDense(true, 4));
    EXPECT_FALSE(StopsDense(false, 4)); // a report keeps its threads
}

// The processors that other work keeps busy are left to it, unless that
// leaves fewer than two: then the threads share half of them.
TEST(ThreadPolicy, BusyCpusAreLeftToTheirWork) {
    struct Case {
        unsigned nCpus, nBusy, nWant;
    } cases[] = {
        {15, 0, 15}, {15, 2, 13}, {15, 13, 2}, // the free ones
        {15, 14, 7}, {15, 15, 7}, {15, 40, 7}, // fewer than two free: half
        {2, 0, 2},   {2, 1, 2},   {2, 5, 2},   // never fewer than two
        {3, 2, 2},   {1, 0, 1},   {1, 3, 1},   // nor more than may run
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpusToUse(c.nCpus, c.nBusy), c.nWant)
            << c.nCpus << " CPUs, " << c.nBusy << " busy";
}

// Threads that spin are counted busy while they run, or wait to run on
// processors that others hold.
TEST(ThreadPolicy, SpinningThreadsAreCountedBusy) {
#ifdef __linux__
    constexpr unsigned SPINNERS = 3;
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Threads that the processors outside this process's set could run are
    // not counted.
    const long nOutside = sysconf(_SC_NPROCESSORS_ONLN) - CPU_COUNT(&set);
    if (nOutside >= static_cast<long>(SPINNERS)) GTEST_SKIP() << "run on a few processors only";
    std::atomic<bool> stop{false};
    std::atomic<unsigned> started{0};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < SPINNERS; ++i)
        spinners.emplace_back([&] {
            ++started;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    while (started.load() < SPINNERS) std::this_thread::yield();
    // The system sums its run queues without a lock: a thread moved from one
    // to another right then may be missed by one look.
    unsigned nBusy = 0;
    for (int look = 0; look < 3; ++look)
        nBusy = std::max(nBusy, CpusBusyElsewhere(CpusAllowed(), false));
    stop = true;
    for (std::thread& t : spinners) t.join();
    EXPECT_GE(nBusy, SPINNERS - static_cast<unsigned>(std::max(0L, nOutside)));
#else
    GTEST_SKIP() << "the count of threads ready to run is read on Linux only";
#endif
}

// On one processor of the machine, with two processes spinning on each of
// the others: more than the processors outside could run one each, so the
// count of running threads cannot tell where they are: they may hold this
// thread's processor. The look finds them outside, and finds one that spins
// on this thread's own processor, though newer processes, spinning or
// asleep, come before it.
TEST(ThreadPolicy, OtherWorkCountedWhereItRuns) {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
    if (2 * (cpus.size() - 1) <= static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN) - 1))
        GTEST_SKIP() << "needs most of the machine's processors";
    cpu_set_t mine;
    CPU_ZERO(&mine);
    CPU_SET(cpus[0], &mine);
    ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
    std::vector<pid_t> others;
    for (std::size_t i = 1; i < cpus.size(); ++i)
        for (int k = 0; k < 2; ++k) others.push_back(SpinOn(cpus[i]));
    // A thread of this process spins beside this one, as a worker would:
    // the process's own are never counted.
    std::atomic<bool> stop{false};
    std::thread own([&] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    // Something else of the machine (the other tests) may run on the
    // processor now and then: the most of a few looks, or the least of as
    // many as it takes to find the processor free of it, within a second.
    const auto looks = [](bool bMayLook, bool bMost) {
        unsigned n = bMost ? 0 : UINT_MAX;
        for (int i = 0; i < (bMost ? 5 : 200) && (bMost || n > 0); ++i) {
            const unsigned nBusy = CpusBusyElsewhere(1, bMayLook);
            n = bMost ? std::max(n, nBusy) : std::min(n, nBusy);
            usleep(5000);
        }
        return n;
    };
    usleep(20000);
    const unsigned nGuessed = looks(false, true);
    const unsigned nOutside = looks(true, false);
    const unsigned nAtMost = CpusBusyAtMost(1);
    // Older than two more that spin outside and processes that sleep, which
    // the look meets first.
    others.push_back(SpinOn(cpus[0]));
    for (int k = 0; k < 2; ++k) others.push_back(SpinOn(cpus[1]));
    std::vector<pid_t> sleepers;
    for (int k = 0; k < 20; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        sleepers.push_back(pid);
    }
    usleep(20000);
    const unsigned nInside = looks(true, true);
    KillAll(sleepers);
    stop = true;
    own.join();
    KillAll(others);
    sched_setaffinity(0, sizeof set, &set);
    EXPECT_GE(nGuessed, 1u); // without the look, taken for this processor's
    EXPECT_EQ(nOutside, 0u);
    EXPECT_EQ(nInside, 1u);
    EXPECT_EQ(nAtMost, 1u); // what the look might have found, before it
#else
    GTEST_SKIP() << "the threads' processors are read on Linux only";
#endif
}

// The threads a scan starts wait at the gate until the last is started:
// none passes before it opens, every one after, and a thread that comes to
// it later does not wait.
TEST(ThreadPolicy, StartGateHoldsUntilOpen) {
    CStartGate gate;
    std::atomic<int> nPassed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            gate.Wait();
            ++nPassed;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(nPassed.load(), 0);
    gate.Open();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nPassed.load(), 4);
    gate.Wait();
}

TEST(ThreadPolicy, RefusedMemoryHalvesTheThreads) {
    EXPECT_EQ(FewerThreads(15), 7u);
    EXPECT_EQ(FewerThreads(3), 1u);
    EXPECT_EQ(FewerThreads(2), 1u);
    EXPECT_EQ(FewerThreads(1), 0u);
}

} // namespace
