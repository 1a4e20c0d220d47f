// Odd inputs, limits and faults around the user's file: each run ends in its
// documented output and status, and the file holds what it must.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_kvond.h"

namespace {

struct OddCase {
    const char* name;
    std::string bytes, s;
    std::vector<std::int64_t> found;
    friend void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }
};

class OddInputTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddInputTest, ReportsExactlyAndLeavesTheFile) {
    const OddCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f", c.bytes);
    const RunResult r = RunKvond({file, c.s});
    EXPECT_EQ(r.out, Report(file, c.s, c.found));
    EXPECT_EQ(r.status, c.found.empty() ? 1 : 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(file), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddInputTest,
    ::testing::Values(
        OddCase{"empty_file", "", "abc", {}}, OddCase{"file_shorter_than_string", "ab", "abc", {}},
        OddCase{"ends_inside_a_candidate", "xxabcab", "abcabc", {}},
        OddCase{"high_bytes_only_themselves", "\xe9\xc9\xe9", "\xe9", {1, 3}},
        OddCase{"control_bytes", std::string("a\0\x01\x1b\0\x01\x1b", 7), "\x01\x1b", {3, 6}},
        OddCase{"asterisk", "a**b*", "*", {2, 3, 5}},
        OddCase{"line_end_in_string", "one\ntwo\r\n", "\ntwo", {4}},
        OddCase{"blank_in_string", "find me here", "me here", {6}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file larger than 4 GiB, sparse, with occurrences past 2 GiB and 4 GiB:
// exact 64-bit offsets, masking in place, the length unchanged.
TEST(Limits, SparseFileBeyond4GiB) {
    TempDir dir;
    const std::string file = dir.Path() + "/sparse";
    const long long size = (4LL << 30) + (1 << 20);
    const long long at[] = {(2LL << 30) + 5, (4LL << 30) - 3, (4LL << 30) + 7};
    {
        const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        for (long long p : at) ASSERT_EQ(pwrite(fd, "Needle", 6, p), 6);
        close(fd);
    }
    std::vector<std::int64_t> bytesFound;
    for (long long p : at) bytesFound.push_back(p + 1);
    RunResult r = RunKvond({file, "needle"});
    EXPECT_EQ(r.out, Report(file, "needle", bytesFound));
    EXPECT_EQ(r.status, 0);

    r = RunKvond({file, "needle", "/w"});
    EXPECT_EQ(r.out, Report(file, "needle", bytesFound, true));
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_size, size);
    const int fd = open(file.c_str(), O_RDONLY);
    for (long long p : at) {
        char buf[8] = {};
        ASSERT_EQ(pread(fd, buf, 8, p - 1), 8);
        EXPECT_EQ(std::string(buf, 8), std::string("\0******\0", 8)) << p;
    }
    close(fd);
}

// The longest single argument Linux passes (128 KiB with its terminator),
// and a 100 000-byte string, found and masked across many reads.
TEST(Limits, LongestStrings) {
    for (const std::size_t n : {100000u, 131071u}) {
        std::string s(n, 'q');
        for (std::size_t i = 0; i < n; i += 7) s[i] = 'Z';
        TempDir dir;
        const std::string bytes = "<" + s + "|" + s + ">";
        const std::string file = dir.Write("f", bytes);
        const RunResult r = RunKvond({file, s, "/w", "/q"});
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(ReadFile(file) == "<" + std::string(n, '*') + "|" + std::string(n, '*') + ">")
            << n;
    }
}

// A read that fails after the first one: the run ends abnormally. Without
// "/w" the file is untouched; with it only the occurrences the first read
// held are masked.
TEST(Faults, ReadErrorAfterTheFirstRead) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string bytes = "key.key.key.key.key.key";
    for (const bool mask : {false, true}) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_READ_MAX=9", "KVT_FAIL_READ=2"};
        std::vector<std::string> args = {file, "key"};
        if (mask) args.push_back("/w");
        const RunResult r = RunKvond(args, opt);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
        EXPECT_EQ(r.out, "");
        // The first read holds 9 bytes; the occurrences at 0 and 4 are whole
        // in it with their next byte.
        EXPECT_EQ(ReadFile(file), mask ? "***.***.key.key.key.key" : bytes);
    }
}

// A close that fails ends the run abnormally; the report still held is lost.
TEST(Faults, CloseError) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string file = dir.Write("f", "one two");
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = {"KVT_FAIL_CLOSE=1"};
    const RunResult r = RunKvond({file, "two"}, opt);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(file), "one two");
}

// Memory that runs out: short of the usual buffers the run reads less at a
// time and ends as usual; only without room for the smallest buffer does
// it end abnormally, the file untouched.
TEST(Faults, MemoryExhausted) {
#ifndef KVOND_ALLOC_SHIM
    GTEST_SKIP() << "a sanitizer owns malloc in this build";
#else
    TempDir dir;
    for (const char* over : {"65536", "4096"}) {
        const std::string file = dir.Write("f", "key key key");
        RunOptions opt;
        opt.sPreload = KVOND_ALLOC_SHIM;
        opt.env = {std::string("KVT_FAIL_ALLOC_OVER=") + over};
        const RunResult r = RunKvond({file, "key", "/w"}, opt);
        if (std::string(over) == "65536") {
            EXPECT_EQ(r.out, Report(file, "key", {1, 5, 9}, true));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(ReadFile(file), "*** *** ***");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(ReadFile(file), "key key key");
        }
    }
#endif
}

// A named pipe cannot be searched in place, and held open for writing it
// would never end: it is reported as not opened, at once.
TEST(Limits, NamedPipeIsNotOpened) {
    TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const RunResult r = RunKvond({fifo, "x", "/q"});
    EXPECT_EQ(r.out, "File: " + fifo + " could not be opened!\r\n");
    EXPECT_EQ(r.status, 2);
}

// A character device that cannot seek, a terminal, is searched for as long
// as it gives bytes: here two lines, then the end of input (^D).
TEST(Limits, TerminalIsSearched) {
    NATIVE_ONLY();
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string typed = "a secret here\nand a SECRET\n\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const RunResult r = RunKvond({name, "secret"});
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Report(name, "secret", {3, 21}));
}

// Standard output on a full device: only the report is lost; the run ends
// with its normal status and the file is masked in full.
TEST(Faults, FullDevice) {
    constexpr int SECRETS = 20000;
    const auto Repeat = [](const std::string& unit) {
        std::string s;
        for (int i = 0; i < SECRETS; ++i) s += unit;
        return s;
    };
    TempDir dir;
    const std::string file = dir.Write("f", Repeat("secret-"));
    RunOptions opt;
    opt.sStdoutPath = "/dev/full";
    RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(file) == Repeat("******-"));
    r = RunKvond({file, "secret"}, opt);
    EXPECT_EQ(r.status, 1);
}

} // namespace
