// A file large enough for the threaded search: the same report, status and
// file as on one processor, also when a read fails in a chosen block.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model.h"
#include "run_kvond.h"
#include "spinner.h"

namespace {

constexpr std::size_t MIB = 1 << 20;
constexpr std::size_t BLOCK = 256 * 1024; // the size of each read

// 12 MiB of text with the string, in changing case and with letters or not
// on either side, every few thousand bytes and right across block ends.
std::string LargeFile(const std::string& s) {
    std::mt19937_64 rng(12);
    std::string bytes(12 * MIB, ' ');
    for (char& c : bytes) c = "abcdefghij .,\n"[rng() % 14];
    for (std::size_t at = 100; at + s.size() < bytes.size(); at += 1000 + rng() % 5000) {
        std::string piece = s;
        if (rng() % 2) piece[0] ^= 0x20;
        bytes.replace(at, piece.size(), piece);
    }
    for (std::size_t k = 1; k < bytes.size() / BLOCK; ++k) {
        const std::size_t at = k * BLOCK - s.size() + k % (s.size() + 2);
        bytes.replace(at, s.size(), s);
    }
    return bytes;
}

TEST(Threaded, SameAsOneProcessor) {
    TempDir dir;
    const std::string s = "needle";
    const std::string bytes = LargeFile(s);
    const std::string file = dir.Write("big", bytes);
    for (const char* sw : {"/q", "/l", "/r", "/w"}) {
        dir.Write("big", bytes);
        RunOptions one;
        one.nCpus = 1;
        const RunResult single = RunKvond({file, s, sw}, one);
        const std::string afterSingle = ReadFile(file);
        dir.Write("big", bytes);
        const RunResult shipped = RunKvond({file, s, sw});
        const bool l = sw[1] == 'l', r = sw[1] == 'r', w = sw[1] == 'w';
        const ModelResult m = ModelScan(bytes, s, l, r, w);
        const std::string want = sw[1] == 'q' ? "" : Report(file, s, m.offsets, w);
        EXPECT_TRUE(shipped.out == want) << sw;
        EXPECT_TRUE(single.out == want) << sw;
        EXPECT_EQ(shipped.status, 0);
        EXPECT_EQ(single.status, 0);
        EXPECT_TRUE(ReadFile(file) == m.file) << sw;
        EXPECT_TRUE(afterSingle == m.file) << sw;
    }
}

// A read that fails in block k ends the run abnormally with exactly the
// full 512-byte blocks of the report of what the reads before k showed: the
// starts whose occurrence and next byte end before block k.
TEST(Threaded, ReadErrorInAChosenBlock) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string s = "needle";
    const std::string bytes = LargeFile(s);
    const std::string file = dir.Write("big", bytes);
    const ModelResult m = ModelScan(bytes, s, false, false, false);
    // In the middle of block 20, and in the first bytes of block 30, which
    // the window of the occurrences crossing into it needs.
    for (const std::size_t bad : {20 * BLOCK + 1000, 30 * BLOCK + 2}) {
        const std::size_t k = bad / BLOCK;
        ModelResult before;
        for (const std::int64_t off : m.offsets)
            if (static_cast<std::size_t>(off - 1) + s.size() + 1 <= k * BLOCK)
                before.offsets.push_back(off);
        std::string report = Banner(file, s) + FoundLines(s, before.offsets, false);
        report.resize(report.size() / 512 * 512);
        for (const int cpus : {0, 1}) {
            RunOptions opt;
            opt.sPreload = ShimPath();
            opt.env = {"KVT_FAIL_READ_AT=" + std::to_string(bad)};
            opt.nCpus = cpus;
            const RunResult r = RunKvond({file, s}, opt);
            EXPECT_EQ(r.status, 3) << bad << " cpus " << cpus;
            EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
            EXPECT_EQ(r.out.size(), report.size()) << bad << " cpus " << cpus;
            EXPECT_TRUE(r.out == report) << bad << " cpus " << cpus;
        }
    }
    EXPECT_TRUE(ReadFile(file) == bytes);
}

struct Outcome {
    RunResult run;
    std::string file;
};

// A masking run on a fresh copy of bytes.
Outcome MaskRun(const TempDir& dir, const std::string& bytes, const RunOptions& opt,
                const std::string& program = "") {
    const std::string file = dir.Write("big", bytes);
    chmod(file.c_str(), 0666);
    RunOptions o = opt;
    if (!program.empty()) o.sProgram = program;
    Outcome out{RunKvond({file, "needle", "/w"}, o), ""};
    out.file = ReadFile(file);
    return out;
}

void ExpectSame(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_EQ(got.run.status, want.run.status) << what;
    EXPECT_EQ(got.run.err, want.run.err) << what;
    EXPECT_TRUE(got.run.out == want.run.out) << what;
    EXPECT_TRUE(got.file == want.file) << what;
}

unsigned CpusHere() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// The system refuses a worker, the first, the second or the last: the run
// goes on with those that started, or with none, and ends as on one CPU.
TEST(Threaded, WorkerThatCannotStart) {
    NATIVE_ONLY();
    const unsigned cpus = std::min(CpusHere(), 4u);
    if (cpus < 2) GTEST_SKIP() << "one CPU";
    TempDir dir;
    const std::string bytes = LargeFile("needle");
    RunOptions one;
    one.nCpus = 1;
    const Outcome want = MaskRun(dir, bytes, one);
    ASSERT_EQ(want.run.status, 0);
    for (const std::string& nth :
         {std::string("1"), std::string("2"), std::to_string(cpus), std::string("1,2,3,4")}) {
        RunOptions opt;
        opt.nCpus = static_cast<int>(cpus);
        opt.sPreload = ShimPath();
        opt.env = {"KVT_FAIL_THREADS=" + nth};
        ExpectSame(MaskRun(dir, bytes, opt), want, "failing " + nth);
    }
}

// Kept to four processors while two processes spin on each of the others:
// more work runs than the processors outside could run one each, so the
// machine's count of running threads cannot tell that none of it runs on
// kvond's four. The search starts the threads that pay if it all did (2),
// and the look at where it runs adds the others while they search, with
// the one processor's report, also when the system refuses the first of
// those the look adds.
TEST(Threaded, BusyProcessorsOutsideTheSet) {
    NATIVE_ONLY();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    constexpr unsigned MINE = 4;
    if (cpus.size() <= MINE) GTEST_SKIP() << "needs more than " << MINE << " CPUs";
    if (2 * (cpus.size() - MINE) <= static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)) - MINE)
        GTEST_SKIP() << "needs most of the machine's processors";
    TempDir dir;
    // Past the size from which the search looks where the other work runs.
    std::string bytes;
    const std::string part = LargeFile("needle");
    while (bytes.size() < 256 * MIB) bytes += part;
    const std::string file = dir.Write("big", bytes);
    bytes.clear();
    RunOptions one;
    one.nCpus = 1;
    const RunResult want = RunKvond({file, "needle"}, one);
    ASSERT_EQ(want.status, 0);
    // At the idle policy, so that the other tests go beside them, not onto
    // kvond's processors.
    std::vector<pid_t> spinners;
    for (std::size_t i = MINE; i < cpus.size(); ++i)
        for (int k = 0; k < 2; ++k) spinners.push_back(SpinOn(cpus[i], true));
    usleep(20000);
    const auto expectSame = [&](const RunResult& got, const std::string& what) {
        EXPECT_EQ(got.status, want.status) << what;
        EXPECT_EQ(got.err, want.err) << what;
        EXPECT_TRUE(got.out == want.out) << what;
    };
    const std::string log = dir.Path() + "/threads";
    // Other tests may still run on kvond's processors now and then, and
    // the look counts them: the most threads of the runs of a few seconds,
    // more than the count alone gives (2) once a run finds three of the
    // four free. Under a parallel run of the tests, eight runs in 0.4 s all
    // found two or more busy now and then.
    std::size_t nMost = 0;
    for (int run = 0; run < 40 && nMost < MINE; ++run) {
        if (run > 0) usleep(100000);
        std::remove(log.c_str());
        RunOptions opt;
        opt.nCpus = MINE;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_LOG_THREADS=" + log};
        expectSame(RunKvond({file, "needle"}, opt), "run " + std::to_string(run));
        const std::string lines = ReadFile(log);
        nMost = std::max<std::size_t>(nMost, std::count(lines.begin(), lines.end(), '\n'));
    }
    RunOptions refused;
    refused.nCpus = MINE;
    refused.sPreload = ShimPath();
    refused.env = {"KVT_FAIL_THREADS=3"};
    expectSame(RunKvond({file, "needle"}, refused), "the third refused");
    KillAll(spinners);
    EXPECT_GT(nMost, 2u);
    EXPECT_LE(nMost, MINE);
}

// Dense blocks in a row: masking a run of one letter with a long string,
// whose starts outgrow their slots, and masking a word every 400 bytes, which
// fit: the threads stop after a few such blocks and the read loop goes on
// from the next one; a report of a line every 15 bytes, in blocks cut small
// enough from stretches of the file that their lines fit their slots; and
// the same lines only between two of those stretches, which leaves the
// blocks large, so that the writer finishes every one of them. The report
// and the file are the model's, threaded and on one CPU.
TEST(Threaded, DenseBlocks) {
    TempDir dir;
    std::string run(10 * MIB, 'k');
    run.replace(3 * MIB + 5, 3, "xyz");
    // Past a whole number of blocks, so that the read loop takes the tail.
    std::string text(10 * MIB + 777, '.');
    for (std::size_t at = 0; at + 2 < text.size(); at += 15) text[at] = 'e';
    // The stretches the blocks are shaped by begin at each ninth of the
    // file: the second at 1.11 MiB, the third at 2.22 MiB.
    std::string late(text.size(), '.');
    late.replace(5 * MIB / 4, 7 * MIB / 8, text, 5 * MIB / 4, 7 * MIB / 8);
    std::string words(10 * MIB, '.');
    for (std::size_t at = 7; at + 2 < words.size(); at += 400) words.replace(at, 2, "aB");
    const struct {
        const std::string* bytes;
        std::string s;
        bool w;
    } CASES[] = {{&run, std::string(4096, 'k'), true},
                 {&words, "ab", true},
                 {&text, "e", false},
                 {&late, "e", false}};
    for (const auto& c : CASES) {
        const ModelResult m = ModelScan(*c.bytes, c.s, false, false, c.w);
        for (const int cpus : {1, 0}) {
            const std::string file = dir.Write("big", *c.bytes);
            RunOptions opt;
            opt.nCpus = cpus;
            std::vector<std::string> args = {file, c.s};
            if (c.w) args.push_back("/w");
            const RunResult r = RunKvond(args, opt);
            EXPECT_EQ(r.status, 0) << cpus;
            EXPECT_TRUE(r.out == Report(file, c.s, m.offsets, c.w))
                << c.s.size() << " cpus " << cpus;
            EXPECT_TRUE(ReadFile(file) == m.file) << cpus;
        }
    }
}

// A worker held back in its second block while the other runs on: through
// the blocks that find nothing, as far as the ring of blocks in hand
// reaches, and then it waits. The string is found before the late block,
// across its ends, and only far past the ring's reach, so that nothing but
// the ring holds the other back. The report and the file are the model's.
TEST(Threaded, LateWorker) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string s = "needle";
    std::mt19937_64 rng(5);
    std::string bytes(40 * MIB, ' ');
    for (char& c : bytes) c = "abcdefghij .,\n"[rng() % 14];
    for (const std::size_t at : {std::size_t{10}, BLOCK - 3, BLOCK + 100, 2 * BLOCK - 2})
        bytes.replace(at, s.size(), s);
    for (std::size_t at = 36 * MIB; at + s.size() < bytes.size(); at += 3000 + rng() % 3000)
        bytes.replace(at, s.size(), s);
    const std::string slow = "KVT_SLOW_READ_AT=" + std::to_string(BLOCK + 50) + ":500000";
    for (const bool w : {false, true}) {
        const ModelResult m = ModelScan(bytes, s, false, false, w);
        const std::string file = dir.Write("big", bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {slow};
        opt.nCpus = 2;
        std::vector<std::string> args = {file, s};
        if (w) args.push_back("/w");
        const RunResult r = RunKvond(args, opt);
        EXPECT_EQ(r.status, 0) << w;
        EXPECT_TRUE(r.out == Report(file, s, m.offsets, w)) << w;
        EXPECT_TRUE(ReadFile(file) == m.file) << w;
    }
}

// Masks handed to a device slow to take them while the threads run: rare
// ones, handed on by whichever thread is free, then masks dense enough that
// the view gives up spanning the file and maps a window after another. The
// view is never unmapped or mapped anew while another thread hands on the
// stores in it, which the build under ThreadSanitizer holds to: the report
// and the file are the model's, and the run ends with status 0.
TEST(Threaded, MasksTurnDenseWhileHandedOn) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string s = "needle";
    std::string bytes(40 * MIB, '.');
    for (std::size_t at = 1000; at < 16 * MIB; at += 300000) bytes.replace(at, s.size(), s);
    for (std::size_t at = 16 * MIB; at + s.size() < bytes.size(); at += 8192)
        bytes.replace(at, s.size(), s);
    const ModelResult m = ModelScan(bytes, s, false, false, true);
    for (const int cpus : {0, 4}) {
        const std::string file = dir.Write("big", bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_SLOW_WRITE_BEHIND_US=2000"};
        opt.nCpus = cpus;
        const RunResult r = RunKvond({file, s, "/w"}, opt);
        EXPECT_EQ(r.status, 0) << cpus << ": " << r.err;
        EXPECT_TRUE(r.out == Report(file, s, m.offsets, true)) << cpus;
        EXPECT_TRUE(ReadFile(file) == m.file) << cpus;
    }
}

// Limits that a run on one CPU survives are survived with threads: the
// process count (ulimit -u, as an unprivileged user), which refuses every
// thread, and the address space (ulimit -v), which small stacks fit in.
TEST(Threaded, ProcessLimits) {
    NATIVE_ONLY();
#ifdef KVOND_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#else
    if (CpusHere() < 2) GTEST_SKIP() << "one CPU";
    TempDir dir;
    chmod(dir.Path().c_str(), 0777);
    const std::string program = dir.Write("kvond", ReadFile(KvondPath()));
    chmod(program.c_str(), 0755);
    const std::string bytes = LargeFile("needle");
    for (const bool procs : {true, false}) {
        RunOptions opt;
        opt.bUnprivileged = true;
        if (procs)
            opt.nProcLimit = 1;
        else
            opt.nAddressLimit = 16 << 20;
        RunOptions one = opt;
        one.nCpus = 1;
        const Outcome want = MaskRun(dir, bytes, one, program);
        ASSERT_EQ(want.run.status, 0) << procs;
        ExpectSame(MaskRun(dir, bytes, opt, program), want, procs ? "ulimit -u" : "ulimit -v");
    }
#endif
}

// A dense report under an address-space limit, from 4 MB up: with less
// memory fewer threads run, then none, then reads are shorter, so success
// never depends on more than the smallest buffer. Once a limit succeeds
// every higher one does, and wherever one CPU succeeds the threaded run
// gives the same report and file.
TEST(Threaded, AddressLimitSteps) {
    NATIVE_ONLY();
#ifdef KVOND_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#else
    TempDir dir;
    std::string bytes(16 * MIB, '.');
    for (std::size_t at = 3; at + 6 < bytes.size(); at += 64) bytes.replace(at, 6, "needle");
    const std::string file = dir.Path() + "/big";
    for (const bool mask : {false, true}) {
        std::vector<std::string> args = {file, "needle"};
        if (mask) args.push_back("/w");
        bool bSucceeded = false;
        for (long mb = 4; mb <= 14; ++mb) {
            Outcome got[2];
            for (const int cpus : {1, 0}) {
                dir.Write("big", bytes);
                RunOptions opt;
                opt.nCpus = cpus;
                opt.nAddressLimit = mb << 20;
                got[cpus == 0] = Outcome{RunKvond(args, opt), ReadFile(file)};
            }
            const std::string where = std::to_string(mb) + " MB" + (mask ? " /w" : "");
            if (bSucceeded) {
                EXPECT_EQ(got[0].run.status, 0) << where;
            }
            bSucceeded = got[0].run.status == 0;
            if (bSucceeded) ExpectSame(got[1], got[0], where);
        }
        EXPECT_TRUE(bSucceeded);
    }
#endif
}

// Which of the occurrences at these 1-based offsets a file holds masked
// afterwards, and whether any is half masked.
std::vector<std::int64_t> MaskedIn(const std::vector<std::int64_t>& offsets,
                                   const std::string& before, const std::string& after,
                                   bool& bHalf) {
    std::vector<std::int64_t> masked;
    bHalf = false;
    for (const std::int64_t b : offsets) {
        const std::size_t at = static_cast<std::size_t>(b - 1);
        if (after.compare(at, 6, "******") == 0)
            masked.push_back(b);
        else if (after.compare(at, 6, before, at, 6) != 0)
            bHalf = true;
    }
    return masked;
}

// A signal that would end the process, at a random moment of a dense
// masking run, threaded and on one CPU: every occurrence is whole or all
// asterisks, the report written out holds exactly the masked ones, the masks
// were flushed before the end, and the run ends by that very signal. One
// test a signal, so that they run side by side.
struct Held {
    int sig, runs;
    friend void PrintTo(const Held& h, std::ostream* os) { *os << "signal " << h.sig; }
};

class InterruptedMasking : public ::testing::TestWithParam<Held> {};

TEST_P(InterruptedMasking, MasksWholeThenEndsBySignal) {
    NATIVE_ONLY();
    const int sig = GetParam().sig;
    TempDir dir;
    std::string bytes(9 << 20, '.');
    for (std::size_t at = 10; at + 6 < bytes.size(); at += 120) bytes.replace(at, 6, "needle");
    const std::string file = dir.Path() + "/big";
    const std::string syncLog = dir.Path() + "/sync.log";
    const std::vector<std::int64_t> offsets =
        ModelScan(bytes, "needle", false, false, true).offsets;
    std::mt19937_64 rng(3 + static_cast<unsigned>(sig));
    int nBySignal = 0, nRuns = 0;
    for (const int cpus : {0, 1}) {
        // The signal comes at a random moment of a run's usual time.
        dir.Write("big", bytes);
        RunOptions timed;
        timed.nCpus = cpus;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RunKvond({file, "needle", "/w", "/q"}, timed).status, 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        for (int run = 0; run < std::max(2, GetParam().runs / RACE_RUNS_DIVISOR); ++run, ++nRuns) {
            dir.Write("big", bytes);
            dir.Write("sync.log", "");
            RunOptions opt;
            opt.nCpus = cpus;
            opt.nSignal = sig;
            opt.nSignalAfterUs = static_cast<long>(rng() % static_cast<unsigned long>(took));
            opt.sPreload = ShimPath();
            opt.env = {"KVT_LOG_SYNC=" + syncLog};
            for (const std::string& v : SanitizersLeaveFaults()) opt.env.push_back(v);
            const RunResult r = RunKvond({file, "needle", "/w"}, opt);
            bool bHalf = false;
            const std::vector<std::int64_t> masked =
                MaskedIn(offsets, bytes, ReadFile(file), bHalf);
            const std::string where = "cpus " + std::to_string(cpus) + " after " +
                                      std::to_string(opt.nSignalAfterUs) + " us";
            ASSERT_FALSE(bHalf) << where;
            if (r.status == 0) {
                // Over before the signal came.
                EXPECT_TRUE(r.out == Report(file, "needle", masked, true)) << where;
                continue;
            }
            ++nBySignal;
            ASSERT_EQ(r.signal, sig) << where;
            // Masks are flushed before the end, once made.
            if (!masked.empty()) {
                EXPECT_EQ(ReadFile(syncLog), "sync\n") << where;
            }
            // Killed before it began, or after the report's first lines.
            if (masked.empty() && (r.out.empty() || r.out == Banner(file, "needle"))) continue;
            // Stopped between two occurrences, or once the run was over.
            const std::string report = Banner(file, "needle") + FoundLines("needle", masked, true);
            ASSERT_TRUE(r.out == report || r.out == Report(file, "needle", masked, true))
                << where << ": " << masked.size() << " masked, report of " << r.out.size();
        }
    }
    // Some runs end before the signal comes; enough of them must not.
    EXPECT_GE(nBySignal, std::max(1, nRuns / 4)) << nBySignal << " of " << nRuns;
}

// Those a terminal or a service manager sends most, often; the rest of the
// held ones a few times each, among them those that are faults when the
// kernel raises them, here sent by another process.
INSTANTIATE_TEST_SUITE_P(Threaded, InterruptedMasking,
                         ::testing::Values(Held{SIGINT, 30}, Held{SIGTERM, 30}, Held{SIGHUP, 30},
                                           Held{SIGQUIT, 3}, Held{SIGUSR1, 3}, Held{SIGUSR2, 3},
                                           Held{SIGALRM, 3}, Held{SIGXCPU, 3}, Held{SIGPROF, 3},
                                           Held{SIGVTALRM, 3}, Held{SIGPWR, 3}, Held{SIGRTMIN, 3},
                                           Held{SIGRTMAX, 3}, Held{SIGABRT, 6}, Held{SIGSYS, 6},
                                           Held{SIGTRAP, 6}, Held{SIGBUS, 6}, Held{SIGSEGV, 6}),
                         [](const auto& info) { return std::to_string(info.param.sig); });

} // namespace
