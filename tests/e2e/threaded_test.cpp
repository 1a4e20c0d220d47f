// A file large enough for the threaded search: the same report, status and
// file as on one processor, also when a read fails in a chosen block.
#include <gtest/gtest.h>

#include <random>

#include "model.h"
#include "run_kvond.h"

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

} // namespace
