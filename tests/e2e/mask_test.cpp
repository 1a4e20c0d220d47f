// Masking with "/w" end to end, and write faults injected under it.
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

#include "model.h"
#include "run_kvond.h"

namespace {

struct MaskCase {
    std::string bytes, s;
    std::vector<std::int64_t> found;
    std::string after;
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.s << " in " << c.bytes; }
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, ReportAndFileAfterwards) {
    const MaskCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f", c.bytes);
    struct stat before {};
    stat(file.c_str(), &before);
    const RunResult r = RunKvond({file, c.s, "/w"});
    EXPECT_EQ(r.out, Report(file, c.s, c.found, true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.found.empty() ? 1 : 0);
    EXPECT_EQ(ReadFile(file), c.after);
    struct stat after {};
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino); // in place, not a new file
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MaskTest,
    ::testing::Values(MaskCase{"abc-abc", "abc", {1, 5}, "***-***"},
                      MaskCase{"x.x.X", "x", {1, 3, 5}, "*.*.*"},
                      MaskCase{"aaaa", "aa", {1, 3}, "****"}, MaskCase{"aaaa", "aaa", {1}, "***a"},
                      MaskCase{
                          "Secret SECRET secret!", "sEcReT", {1, 8, 15}, "****** ****** ******!"},
                      MaskCase{"user=alice1 pass=hunter2 pass=x",
                               "pass=hunter2",
                               {13},
                               "user=alice1 ************ pass=x"},
                      MaskCase{"nothing here", "zzz", {}, "nothing here"}));

// The left check after a masked occurrence sees the asterisk now in the file;
// the right check always sees the real next byte.
TEST(Mask, LetterChecksAroundMaskedBytes) {
    TempDir dir;
    const std::string file = dir.Write("f", "abab ab");
    RunResult r = RunKvond({file, "ab", "/w", "/l", "/q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(file), "**** **");
    dir.Write("f", "abab ab");
    r = RunKvond({file, "ab", "/w", "/r"});
    EXPECT_EQ(r.out, Banner(file, "ab") + Found("ab", 3) + Wrote(2) + Found("ab", 6) + Wrote(2) +
                         Closing(file, "ab", true));
    EXPECT_EQ(ReadFile(file), "ab** **");
}

TEST(Mask, QuietWritesNothingAndMasks) {
    TempDir dir;
    const std::string file = dir.Write("f", "key KEY kEy");
    const RunResult r = RunKvond({file, "key", "/w", "/q"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(file), "*** *** ***");
}

TEST(Mask, LongStringAcrossReadsKeepsLength) {
    TempDir dir;
    std::string s;
    for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
    std::string bytes(1 << 19, '\x01');
    const std::vector<std::size_t> at = {131072 - 1000, 300000, (1 << 19) - 3000};
    for (std::size_t p : at) bytes.replace(p, s.size(), s);
    const std::string file = dir.Write("f", bytes);
    std::string after = bytes;
    for (std::size_t p : at) after.replace(p, s.size(), std::string(s.size(), '*'));
    const RunResult r = RunKvond({file, s, "/w", "/q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(file), after);
}

// Write faults on the positioned-write path, the mapping refused as by a file
// system that cannot map: each case names the places that take no write and
// what must follow.
struct FaultCase {
    const char* name;
    std::vector<std::string> env;
    std::string bytes, s;
    bool quiet;
    std::string out; // between the search line and the closing lines
    std::string after;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class MaskFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MaskFaultTest, ReportsAndEndsTheScan) {
    NATIVE_ONLY();
    const FaultCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f", c.bytes);
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = c.env;
    opt.env.push_back("KVT_REFUSE_MAP=1");
    std::vector<std::string> args = {file, c.s, "/w"};
    if (c.quiet) args.push_back("/q");
    const RunResult r = RunKvond(args, opt);
    const std::string want =
        c.quiet ? Crlf(c.out) : Banner(file, c.s) + Crlf(c.out) + Closing(file, c.s, true);
    EXPECT_EQ(r.out, want) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Injected, MaskFaultTest,
    ::testing::Values(
        // Offset 2 refuses the occurrence's write and then its first byte
        // alone; the next two asterisks land on the first two bytes, the
        // third byte keeps its content and the scan ends there.
        FaultCase{"first byte fails",
                  {"KVT_FAIL_WRITE_AT=2:2"},
                  "xxABCxxabc",
                  "abc",
                  false,
                  "\"abc\" found @ byte 3\nERROR: Could not write over a!\nwrote ****\n",
                  "xx**Cxxabc"},
        FaultCase{"first byte fails, quiet",
                  {"KVT_FAIL_WRITE_AT=2:2"},
                  "xxABCxxabc",
                  "abc",
                  true,
                  "ERROR: Could not write over a!\n",
                  "xx**Cxxabc"},
        // The occurrence's write stops short once; its other bytes go one a
        // write, nothing failed, and the scan goes on.
        FaultCase{"a write cut short once",
                  {"KVT_FAIL_WRITE_AT=3:1"},
                  "xxABCxxabc",
                  "abc",
                  false,
                  "\"abc\" found @ byte 3\nwrote ****\n\"abc\" found @ byte 8\nwrote ****\n",
                  "xx***xx***"},
        // A place in the file that never takes a write: every asterisk after
        // it lands there too, and fails.
        FaultCase{"a position that stays bad",
                  {"KVT_FAIL_WRITE_AT=7"},
                  "abcd-abcd-abcd",
                  "abcd",
                  false,
                  "\"abcd\" found @ byte 1\nwrote *****\n\"abcd\" found @ byte 6\n"
                  "wrote **ERROR: Could not write over c!\n*ERROR: Could not write over d!\n**\n",
                  "****-**cd-abcd"},
        // A bad place between occurrences is never written, so nothing fails.
        FaultCase{"a bad place between occurrences",
                  {"KVT_FAIL_WRITE_AT=4"},
                  "abcd-abcd.",
                  "abcd",
                  false,
                  "\"abcd\" found @ byte 1\nwrote *****\n\"abcd\" found @ byte 6\nwrote *****\n",
                  "****-****."},
        // Writes that take nothing, as on a full disk: the second
        // occurrence's write once, then its second byte for good.
        FaultCase{"a write that writes nothing",
                  {"KVT_FAIL_WRITE_AT=3:1,4", "KVT_WRITE_ZERO=1"},
                  "Pw pw.",
                  "PW",
                  false,
                  "\"PW\" found @ byte 1\nwrote ***\n\"PW\" found @ byte 4\n"
                  "wrote *ERROR: Could not write over W!\n**\n",
                  "** *w."},
        FaultCase{"a write that writes nothing, quiet",
                  {"KVT_FAIL_WRITE_AT=3:1,4", "KVT_WRITE_ZERO=1"},
                  "Pw pw.",
                  "PW",
                  true,
                  "ERROR: Could not write over W!\n",
                  "** *w."}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// The masking lines of an occurrence of s whose bytes from the j-th on are
// refused for good: the bytes before it masked, every later one tried at
// the place kept and named, the progress split by the error lines.
std::string RefusedFrom(const std::string& s, std::size_t j, bool quiet) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (k >= j) out += std::string("ERROR: Could not write over ") + s[k] + "!\n";
        if (quiet) continue;
        out += k == 0 ? "wrote *" : "*";
        if (k + 1 == s.size()) out += "*\n";
    }
    return Crlf(out);
}

// A place that refuses every write, inside an occurrence typed in another
// case than the file holds: on the positioned-write path, whether a write
// that spans the place stops short before it or fails whole, and on the
// mapped path, where the place is the first byte of a page that takes no
// store. Each error line names a byte that was not written, and only those.
TEST(Mask, PlaceRefusedForGoodNamesEveryByteNotWritten) {
    NATIVE_ONLY();
    TempDir dir;
    enum Path { shortWrites, wholeWrites, mapped };
    for (const Path path : {shortWrites, wholeWrites, mapped}) {
        for (const std::size_t n : {3, 4, 9, 17, 40}) {
            std::string s, held;
            for (std::size_t k = 0; k < n; ++k) {
                const char c = static_cast<char>('a' + k % 26);
                s += k % 2 ? c : static_cast<char>(c - 'a' + 'A');
                held += k % 2 ? static_cast<char>(c - 'a' + 'A') : c;
            }
            for (const std::size_t j : {std::size_t{0}, std::size_t{1}, n / 2, n - 1}) {
                for (const bool quiet : {false, true}) {
                    SCOPED_TRACE("path " + std::to_string(path) + ", " + std::to_string(n) +
                                 " bytes, fault at " + std::to_string(j) +
                                 (quiet ? ", quiet" : ""));
                    // On the mapped path the refused byte opens a page.
                    const std::size_t at = path == mapped ? 4096 - j : 5;
                    const std::string bytes =
                        std::string(at, '.') + held + "--" + held + std::string(3000, '.');
                    const std::string file = dir.Write("f", bytes);
                    RunOptions opt;
                    opt.sPreload = ShimPath();
                    opt.env = {"KVT_FAIL_WRITE_AT=" + std::to_string(at + j)};
                    if (path == wholeWrites) opt.env.push_back("KVT_WRITE_WHOLE=1");
                    if (path == mapped)
                        opt.env.push_back("KVT_FAIL_FILL_AT=" + std::to_string(at + j));
                    else
                        opt.env.push_back("KVT_REFUSE_MAP=1");
                    std::vector<std::string> args = {file, s, "/w"};
                    if (quiet) args.push_back("/q");
                    const RunResult r = RunKvond(args, opt);
                    const std::string lines =
                        (quiet ? "" : Found(s, static_cast<std::int64_t>(at) + 1)) +
                        RefusedFrom(s, j, quiet);
                    EXPECT_EQ(r.out,
                              quiet ? lines : Banner(file, s) + lines + Closing(file, s, true));
                    EXPECT_EQ(r.status, 0);
                    std::string after = bytes;
                    after.replace(at, j, std::string(j, '*'));
                    EXPECT_TRUE(ReadFile(file) == after);
                }
            }
        }
    }
}

// How many times masks at the 1-based offsets at are handed to the device
// behind the search: each time the next one starts 2 MiB or more past the
// first of those not yet handed on.
std::size_t HandOvers(const std::vector<std::int64_t>& at) {
    std::size_t n = 0;
    std::int64_t lFrom = -1;
    for (const std::int64_t a : at) {
        if (lFrom >= 0 && a - lFrom >= std::int64_t{2} << 20) {
            ++n;
            lFrom = -1;
        }
        if (lFrom < 0) lFrom = a;
    }
    return n;
}

// Masks spread over more of a file than the device is handed behind them
// at once, rare ones and a dense stretch, on one CPU and with threads: the
// report and the file are the model's; the masks went to the device behind
// the search, 2 MiB at a time whoever hands them on, before the flush at
// the end, also where the device is slow to take them and the threads run
// ahead; and a write-back that cannot be started loses no mask and is no
// error, since the flush writes what it left.
TEST(Mask, WrittenBehindTheSearch) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string s = "secret";
    std::string bytes(40 << 20, '.');
    for (std::size_t at = 1000; at + s.size() < bytes.size(); at += 300000) bytes.replace(at, 6, s);
    for (std::size_t at = 20 << 20; at < (21 << 20); at += 64) bytes.replace(at, 6, "SeCrEt");
    const ModelResult m = ModelScan(bytes, s, false, false, true);
    const std::string file = dir.Path() + "/big";
    const std::string log = dir.Path() + "/behind.log";
    for (const int cpus : {1, 0}) {
        for (const char* device :
             {"", "KVT_FAIL_WRITE_BEHIND=1", "KVT_SLOW_WRITE_BEHIND_US=3000"}) {
            const std::string where = "cpus " + std::to_string(cpus) + " " + device;
            dir.Write("big", bytes);
            dir.Write("behind.log", "");
            RunOptions opt;
            opt.nCpus = cpus;
            opt.sPreload = ShimPath();
            opt.env = {"KVT_LOG_WRITE_BEHIND=" + log};
            if (*device != '\0') opt.env.push_back(device);
            const RunResult r = RunKvond({file, s, "/w"}, opt);
            EXPECT_TRUE(r.out == Report(file, s, m.offsets, true)) << where;
            EXPECT_EQ(r.err, "") << where;
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_TRUE(ReadFile(file) == m.file) << where;
            std::string want;
            for (std::size_t k = HandOvers(m.offsets); k > 0; --k) want += "behind\n";
            EXPECT_EQ(ReadFile(log), want + "sync\n") << where;
        }
    }
}

// The real program, reads cut short at random where the shim reaches it,
// against the plain rule.
TEST(Mask, RandomRunsAgainstModel) {
    std::mt19937_64 rng(2026);
    TempDir dir;
    const std::string alphabet = "aAbx .*";
    const int rounds = HaveShim() ? 150 : 40;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes(rng() % 200, '\0');
        for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
        std::string s = bytes.empty() ? "a" : bytes.substr(rng() % bytes.size(), 1 + rng() % 5);
        if (s.find('*') != std::string::npos || s.find(' ') != std::string::npos) s = "ab";
        const bool l = rng() % 2, r = rng() % 2, w = rng() % 2;
        const std::string file = dir.Write("f", bytes);
        std::vector<std::string> args = {file, s};
        if (l) args.push_back("/l");
        if (r) args.push_back("/r");
        if (w) args.push_back("/w");
        RunOptions opt;
        const std::string max = std::to_string(1 + rng() % 9);
        if (HaveShim()) {
            opt.sPreload = ShimPath();
            opt.env = {"KVT_READ_MAX=" + max};
        }
        const RunResult run = RunKvond(args, opt);
        const ModelResult m = ModelScan(bytes, s, l, r, w);
        ASSERT_EQ(run.out, Report(file, s, m.offsets, w)) << "round " << round;
        ASSERT_EQ(run.status, m.offsets.empty() ? 1 : 0);
        ASSERT_EQ(ReadFile(file), m.file);
    }
}

} // namespace
