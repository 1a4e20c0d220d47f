// With "/w" a signal that would end the process waits for a safe point: the
// occurrence in hand is masked whole, the masks reach the device, the report
// is written out in full, and then the signal ends the run. The safe points
// are after every mask and before every read; a signal raised by the fault
// shim right at one shows that the run ends there and not a read later.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run_kvond.h"

namespace {

// 1 MiB: the first read of 256 KiB holds no occurrence, the rest one every
// 1000 bytes.
std::string Bytes(std::vector<std::int64_t>& offsets) {
    std::string bytes(1 << 20, '.');
    for (std::size_t at = (256 << 10) + 10; at + 6 < bytes.size(); at += 1000) {
        bytes.replace(at, 6, "secret");
        offsets.push_back(static_cast<std::int64_t>(at + 1));
    }
    return bytes;
}

RunOptions Raising(const std::string& how, const TempDir& dir) {
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = {how, "KVT_LOG_SYNC=" + dir.Path() + "/sync.log"};
    opt.nCpus = 1;
    return opt;
}

// Raised right before the first mask: that occurrence is masked, then the
// run ends, flushed, its report complete up to it.
TEST(Signals, EndRightAfterTheMask) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> offsets;
    const std::string bytes = Bytes(offsets);
    for (const int sig : {SIGTERM, SIGUSR1, SIGALRM}) {
        const std::string file = dir.Write("f", bytes);
        dir.Write("sync.log", "");
        const RunResult r = RunKvond({file, "secret", "/w"},
                                     Raising("KVT_RAISE_AT_MAP=" + std::to_string(sig), dir));
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.out, Banner(file, "secret") + Found("secret", offsets[0]) + Wrote(6)) << sig;
        std::string after = bytes;
        after.replace(static_cast<std::size_t>(offsets[0] - 1), 6, "******");
        EXPECT_TRUE(ReadFile(file) == after) << sig;
        EXPECT_EQ(ReadFile(dir.Path() + "/sync.log"), "sync\n") << sig;
    }
}

// Raised as the first read returns, which holds no occurrence: the run ends
// before the next read, with nothing masked and nothing to flush.
TEST(Signals, EndBeforeTheNextRead) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> offsets;
    const std::string bytes = Bytes(offsets);
    const std::string file = dir.Write("f", bytes);
    dir.Write("sync.log", "");
    const RunResult r =
        RunKvond({file, "secret", "/w"},
                 Raising("KVT_RAISE_AFTER_READ=" + std::to_string(SIGHUP) + ":1", dir));
    EXPECT_EQ(r.signal, SIGHUP);
    EXPECT_EQ(r.out, Banner(file, "secret"));
    EXPECT_TRUE(ReadFile(file) == bytes);
    EXPECT_EQ(ReadFile(dir.Path() + "/sync.log"), "");
}

// The program's own faults are not held, even during "/w": a bad store or
// its own abort ends the run at once, by that signal.
TEST(Signals, OwnFaultsEndAtOnce) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> offsets;
    const std::string bytes = Bytes(offsets);
    for (const auto& [how, sig] : {std::pair{"segv", SIGSEGV}, std::pair{"abort", SIGABRT}}) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt = Raising(std::string("KVT_FAULT_AT_MAP=") + how, dir);
        opt.nTimeoutSeconds = 20; // a fault held would repeat for ever
        for (const std::string& v : SanitizersLeaveFaults()) opt.env.push_back(v);
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.signal, sig) << how;
        EXPECT_TRUE(ReadFile(file) == bytes) << how;
    }
}

// A hang-up the run began with ignored, as under nohup, passes by: the run
// masks everything and ends as usual.
TEST(Signals, IgnoredStaysIgnored) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> offsets;
    const std::string bytes = Bytes(offsets);
    const std::string file = dir.Write("f", bytes);
    RunOptions opt = Raising("KVT_RAISE_AT_MAP=" + std::to_string(SIGHUP), dir);
    opt.ignoredSignals = {SIGHUP};
    const RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(file, "secret", offsets, true));
    std::string after = bytes;
    for (const std::int64_t at : offsets)
        after.replace(static_cast<std::size_t>(at - 1), 6, "******");
    EXPECT_TRUE(ReadFile(file) == after);
}

// Raised while threads search a stretch with no occurrence: the run ends
// at the next block written out, not when the threads are done, here where
// a read far past the signal would fail and end it abnormally.
TEST(Signals, ThreadsEndAtTheNextBlock) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string bytes(64 << 20, '.');
    const std::string file = dir.Write("f", bytes);
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = {"KVT_RAISE_AT_PREAD=" + std::to_string(SIGTERM) + ":" + std::to_string(2 << 20),
               "KVT_FAIL_READ_AT=" + std::to_string(56 << 20)};
    const RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, Banner(file, "secret"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(file) == bytes);
}

// Without "/w" nothing is held: the signal ends the run where it comes.
TEST(Signals, NotHeldWithoutMasking) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> offsets;
    const std::string file = dir.Write("f", Bytes(offsets));
    const RunResult r = RunKvond(
        {file, "secret"}, Raising("KVT_RAISE_AFTER_READ=" + std::to_string(SIGUSR2) + ":1", dir));
    EXPECT_EQ(r.signal, SIGUSR2);
    EXPECT_EQ(r.out, "");
}

} // namespace
