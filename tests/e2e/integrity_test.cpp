// The user's file is touched only at its occurrences, whatever happens
// around the run: closed standard descriptors, a console that is the file
// itself, another process changing the file, a failing write-back, a reader
// that goes away, a file-size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_kvond.h"

namespace {

constexpr char ABNORMAL[] = "\r\nabnormal program termination\r\n";

// The report of an occurrence none of whose bytes could be masked.
std::string AllBytesFailed(const std::string& s, bool quiet) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        out += Crlf("ERROR: Could not write over " + std::string(1, s[k]) + "!\n");
        if (!quiet) out += k == 0 ? "wrote *" : "*";
    }
    if (!quiet) out += "*\r\n";
    return out;
}

long long SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A string long enough that its search line fills the console's first block
// before the file is read.
const std::string LONG_STRING = std::string(300, 'k') + std::string(300, 'Q');

struct ClosedCase {
    std::vector<int> fds;
    friend void PrintTo(const ClosedCase& c, std::ostream* os) {
        for (int fd : c.fds) *os << fd << ' ';
    }
};

class ClosedDescriptorTest : public ::testing::TestWithParam<ClosedCase> {};

// A closed descriptor never becomes the file: without "/w" the file keeps
// every byte, with it exactly the occurrences are masked, and the report
// reaches the console whenever it is open.
TEST_P(ClosedDescriptorTest, FileTouchedOnlyAtOccurrences) {
    const std::vector<int>& fds = GetParam().fds;
    const bool outOpen = std::find(fds.begin(), fds.end(), 1) == fds.end();
    TempDir dir;
    const std::string bytes = "head " + LONG_STRING + " middle " + LONG_STRING + " tail";
    const std::string file = dir.Write("f", bytes);
    const std::vector<std::int64_t> at = {6, 6 + 600 + 8};
    RunOptions opt;
    opt.closeFds = fds;
    for (const bool mask : {false, true}) {
        std::vector<std::string> args = {file, LONG_STRING};
        if (mask) args.push_back("/w");
        const RunResult r = RunKvond(args, opt);
        EXPECT_EQ(r.status, 0);
        const std::string want = Report(file, LONG_STRING, at, mask);
        EXPECT_TRUE(r.out == (outOpen ? want : "")) << "mask " << mask;
        const std::string stars(600, '*');
        EXPECT_EQ(ReadFile(file), mask ? "head " + stars + " middle " + stars + " tail" : bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Combinations, ClosedDescriptorTest,
                         ::testing::Values(ClosedCase{{0}}, ClosedCase{{1}}, ClosedCase{{2}},
                                           ClosedCase{{0, 1}}, ClosedCase{{1, 2}},
                                           ClosedCase{{0, 1, 2}}));

// With the error output closed, an abnormal end writes nothing into the file.
TEST(Integrity, AbnormalEndWithErrorOutputClosed) {
    TempDir dir;
    const std::string file = dir.Write("f", "one two three");
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = {"KVT_FAIL_READ=1"};
    opt.closeFds = {2};
    const RunResult r = RunKvond({file, "two"}, opt);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(file), "one two three");
}

struct SameFileCase {
    const char* name;
    int flags;
    bool hardLink; // the console opened through another name of the file
    friend void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleIsTheFileTest : public ::testing::TestWithParam<SameFileCase> {};

// `kvond f secret >> f` would search its own report again without end: it is
// refused as a file that cannot be opened, and nothing lands in the file.
TEST_P(ConsoleIsTheFileTest, RefusedAndUntouched) {
    const SameFileCase& c = GetParam();
    TempDir dir;
    const std::string bytes = "a secret, and another secret\n";
    const std::string file = dir.Write("f", bytes);
    std::string console = file;
    if (c.hardLink) {
        console = dir.Path() + "/link";
        ASSERT_EQ(link(file.c_str(), console.c_str()), 0);
    }
    for (const char* sw : {"/l", "/w", "/q"}) {
        RunOptions opt;
        opt.sStdoutPath = console;
        opt.nStdoutFlags = c.flags;
        const RunResult r = RunKvond({file, "secret", sw}, opt);
        EXPECT_EQ(r.status, 2) << sw;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(file), bytes) << sw;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ConsoleIsTheFileTest,
                         ::testing::Values(SameFileCase{"append", O_WRONLY | O_APPEND, false},
                                           SameFileCase{"overwrite", O_WRONLY, false},
                                           SameFileCase{"hard_link", O_WRONLY | O_APPEND, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another process changes the file after it was read: an occurrence that is
// no longer there, or no longer whole, is not masked; each of its bytes is
// reported, the scan ends, and the file never grows.
struct ChangedCase {
    const char* name;
    std::string env;
    std::string bytes;
    std::string out;   // between the search line and the closing lines
    std::string after; // the file's bytes afterwards
    friend void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }
};

class ChangedFileTest : public ::testing::TestWithParam<ChangedCase> {};

TEST_P(ChangedFileTest, MasksOnlyWhatIsStillThere) {
    const ChangedCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f", c.bytes);
    for (const bool quiet : {false, true}) {
        dir.Write("f", c.bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {c.env};
        std::vector<std::string> args = {file, "secret", "/w"};
        if (quiet) args.push_back("/q");
        const RunResult r = RunKvond(args, opt);
        std::string want = c.out;
        const std::size_t cut = want.find("FAILED");
        if (cut != std::string::npos) want.replace(cut, 6, AllBytesFailed("secret", quiet));
        if (quiet) {
            // Quiet: only the error lines remain.
            std::string only;
            for (std::size_t i = 0; (i = want.find("ERROR", i)) != std::string::npos;) {
                const std::size_t end = want.find("\r\n", i) + 2;
                only += want.substr(i, end - i);
                i = end;
            }
            want = only;
        } else {
            want = Banner(file, "secret") + want + Closing(file, "secret", true);
        }
        EXPECT_EQ(r.out, want) << c.name << " quiet " << quiet;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFile(file), c.after) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        // Rotated by copy-and-truncate: no hole, no asterisks past the end.
        ChangedCase{"truncated_before_it", "KVT_TRUNCATE_AFTER_READ=3", "log secret log secret",
                    Found("secret", 5) + "FAILED", "log"},
        ChangedCase{"truncated_inside_it", "KVT_TRUNCATE_AFTER_READ=7", "log secret log secret",
                    Found("secret", 5) + "FAILED", "log sec"},
        ChangedCase{"rewritten_over_it", "KVT_REWRITE_AFTER_READ=XXXXXXXXXX", "secret and secret",
                    Found("secret", 1) + "FAILED", "XXXXXXXXXX secret"},
        // A change elsewhere leaves the occurrences to be masked.
        ChangedCase{"rewritten_beside_it", "KVT_REWRITE_AFTER_READ=A", "x secret secret",
                    Found("secret", 3) + Wrote(6) + Found("secret", 10) + Wrote(6),
                    "A ****** ******"}),
    [](const auto& info) { return std::string(info.param.name); });

// Masks are flushed to the device before the close; a write-back that fails
// ends the run abnormally instead of reporting success. A run that wrote
// nothing does not flush, so the same fault does not touch it.
TEST(Integrity, FailingFlushEndsAbnormally) {
    TempDir dir;
    RunOptions opt;
    opt.sPreload = ShimPath();
    opt.env = {"KVT_FAIL_FDATASYNC=1"};
    const std::string file = dir.Write("f", "a secret here");
    RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, ABNORMAL);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(file), "a ****** here");

    dir.Write("f", "a secret here");
    r = RunKvond({file, "secret"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(file, "secret", {3}));
    r = RunKvond({file, "absent", "/w"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

std::string Repeat(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

// Many occurrences, so that the report outgrows a pipe's buffer.
constexpr int SECRETS = 20000;

// `kvond f secret /w | head -c 100`: the report is lost once the reader has
// gone, every occurrence is still masked, and the status is the usual one.
// Without "/w" the run may end with the reader, as a search piped into head.
TEST(Integrity, ReaderGoesAway) {
    TempDir dir;
    const std::string bytes = Repeat("secret-", SECRETS);
    const std::string file = dir.Write("f", bytes);
    RunOptions opt;
    opt.nStdoutLimit = 100;
    RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(r.out.size(), 100u);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadFile(file) == Repeat("******-", SECRETS));

    dir.Write("f", bytes);
    r = RunKvond({file, "secret"}, opt);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_TRUE(ReadFile(file) == bytes);
}

// Under a file-size limit below the file's size, a mask past the limit fails
// like any write, byte by byte, instead of killing the run.
TEST(Integrity, FileSizeLimit) {
    TempDir dir;
    std::string bytes(4096, '.');
    for (const std::size_t at : {100u, 1021u, 3000u}) bytes.replace(at, 6, "secret");
    const std::string file = dir.Write("f", bytes);
    RunOptions opt;
    opt.nFileSizeLimit = 1024;
    const RunResult r = RunKvond({file, "secret", "/w"}, opt);
    // The occurrence at 1021 takes three asterisks below the limit.
    const std::string out = Found("secret", 101) + Wrote(6) + Found("secret", 1022) +
                            Crlf("wrote ***ERROR: Could not write over r!\n*"
                                 "ERROR: Could not write over e!\n*"
                                 "ERROR: Could not write over t!\n**\n");
    EXPECT_EQ(r.out, Banner(file, "secret") + out + Closing(file, "secret", true));
    EXPECT_EQ(r.status, 0);
    std::string after = bytes;
    after.replace(100, 6, "******");
    after.replace(1021, 3, "***");
    EXPECT_EQ(ReadFile(file), after);
    EXPECT_EQ(SizeOf(file), 4096);
}

} // namespace
