// The built program end to end: texts, statuses and the file afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "run_kvond.h"

namespace {

// Built once and compared with the output of a run without arguments and of each UsageTest case.
const std::string USAGE = UsageScreen();

// The literal checks after the first comparison do not go through UsageScreen(), so a slip made
// alike in the helper and in the program still shows.
TEST(Cli, UsageScreenBytes) {
    const std::string out = RunKvond({}).out;
    EXPECT_EQ(out, USAGE);
    // Line by line as the screen is laid out: 23 and 77 asterisks, and the
    // blanks and tabs at the ends of lines.
    EXPECT_EQ(out.substr(0, 4), "\r\n\r\n");
    // 25 bytes are the 23 asterisks and their "\r\n"; likewise the last 81 are 77 asterisks and
    // two line ends of two bytes.
    EXPECT_EQ(out.substr(4, 25), std::string(23, '*') + "\r\n");
    EXPECT_NE(out.find("Kestrelvondwick ver 2.3 \t    \r\n"), std::string::npos);
    EXPECT_NE(out.find(std::string(23, '*') + "\t    \r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\n \t\t\r\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 81), std::string(77, '*') + "\r\n\r\n");
}

// On a terminal each block of 512 bytes is written as it fills; elsewhere
// the blocks are held and leave together.
TEST(Cli, TerminalGetsEachBlock) {
    NATIVE_ONLY();
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += "a key here. ";
    const std::string file = dir.Write("f", bytes);
    std::vector<std::int64_t> at;
    // Reported positions count from 1: "key" lies at index 2 of each 12-byte unit, so the first is
    // 3, the second 15.
    for (int i = 0; i < 200; ++i) at.push_back(12 * i + 3);
    const std::string want = Report(file, "key", at);
    // The report must span several blocks, or one write and block-wise writes would look the same.
    ASSERT_GT(want.size(), 4 * 512u);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no terminals here";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(master, &raw), 0);
    cfmakeraw(&raw); // the bytes as written, no "\n" made "\r\n" again
    ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
    for (const bool terminal : {true, false}) {
        const std::string log = dir.Path() + (terminal ? "/tty.log" : "/file.log");
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_LOG_CONSOLE=" + log};
        // The terminal is opened by name through its other end, so master has to stay open until
        // that pass has been read back.
        opt.sStdoutPath = terminal ? ptsname(master) : dir.Path() + "/out";
        opt.nStdoutFlags = O_WRONLY | O_NOCTTY | (terminal ? 0 : O_CREAT | O_TRUNC);
        const RunResult r = RunKvond({file, "key"}, opt);
        EXPECT_EQ(r.status, 0);
        std::string out;
        if (terminal) {
            char buf[4096];
            ssize_t got;
            // The length is tested before each read: once the whole report has arrived, another
            // read could wait for bytes that do not come.
            while (out.size() < want.size() && (got = read(master, buf, sizeof buf)) > 0)
                out.append(buf, static_cast<std::size_t>(got));
        } else {
            out = ReadFile(dir.Path() + "/out");
        }
        EXPECT_EQ(out, want) << terminal;
        std::vector<std::size_t> writes;
        std::istringstream lines(ReadFile(log));
        for (std::size_t n; lines >> n;) writes.push_back(n);
        if (terminal) {
            // Rounded up, since the last block may be partly filled: a report of 2100 bytes takes
            // (2100 + 511) / 512 = 5 writes, four full ones and one of 52 bytes.
            EXPECT_EQ(writes.size(), (want.size() + 511) / 512);
            for (const std::size_t n : writes) EXPECT_LE(n, 512u);
        } else {
            EXPECT_EQ(writes, std::vector<std::size_t>{want.size()});
        }
    }
    close(master);
}

// One command line that must bring up the usage screen. The argument "FILE" stands for a real
// file, whose path is not known until the test has made its directory. PrintTo shows the arguments
// in brackets when a case fails.
struct UsageCase {
    std::vector<std::string> args;
    friend void PrintTo(const UsageCase& c, std::ostream* os) {
        for (const auto& a : c.args) *os << '[' << a << ']';
    }
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// The file exists and holds the string, so a run that wrongly accepted the arguments would report
// or mask something. The last check matters for the cases with "/w": arguments are refused before
// the file is changed.
TEST_P(UsageTest, ShowsUsageWithStatus3) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "find me here");
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args)
        if (a == "FILE") a = file;
    const RunResult r = RunKvond(args);
    EXPECT_EQ(r.out, USAGE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(file), "find me here");
}

// Among the cases are too few and too many arguments, a help switch in place of the file, a switch
// given twice (also in the other case), two switches in one argument, and words where a switch
// belongs.
INSTANTIATE_TEST_SUITE_P(Arguments, UsageTest,
                         ::testing::Values(UsageCase{{}}, UsageCase{{"FILE"}},
                                           UsageCase{{"FILE", "me", "/w", "/q", "/l", "/r", "/x"}},
                                           UsageCase{{"/?", "me"}}, UsageCase{{"-?", "me"}},
                                           UsageCase{{"FILE", "me", "/q", "nothing"}},
                                           UsageCase{{"FILE", "me", "/q", "/Q"}},
                                           UsageCase{{"FILE", "me", "/q", "/w/q"}},
                                           UsageCase{{"FILE", "find", "me", "here"}},
                                           UsageCase{{"FILE", "me", "w"}}));

// Letter case is ignored: "Fox" at index 4 and "fox" at index 16 are both found, and reported as 5
// and 17.
TEST(Cli, FoxExampleAndStatus0) {
    TempDir dir;
    const std::string file = dir.Write("fox.txt", "The Fox and the fox.");
    const RunResult r = RunKvond({file, "fox"});
    EXPECT_EQ(r.out, Report(file, "fox", {5, 17}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(file), "The Fox and the fox.");
}

// An empty string counts as not found instead of matching at every byte, and a string longer than
// the file or an empty file is no error: status 1 in each case.
TEST(Cli, NotFoundAndEmptyString) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "abc");
    for (const std::string s : {"zzz", "", "abcd"}) {
        const RunResult r = RunKvond({file, s});
        EXPECT_EQ(r.out, Report(file, s, {}));
        EXPECT_EQ(r.status, 1);
    }
    const RunResult r = RunKvond({file, ""});
    // Spelled out here so that the empty quotes are checked without the Report helper.
    EXPECT_NE(r.out.find("search -> \"\"\r\n\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\r\n\"\" not found.\r\n"), std::string::npos);
    const std::string empty = dir.Write("empty", "");
    EXPECT_EQ(RunKvond({empty, "a"}).status, 1);
    EXPECT_EQ(ReadFile(file), "abc");
}

// With "/q" the status alone tells the outcome; the second run also shows that a switch may be in
// either case.
TEST(Cli, QuietWritesNothing) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "one two one");
    RunResult r = RunKvond({file, "one", "/q"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = RunKvond({file, "three", "/Q"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// The second argument is the string even when it looks like a switch. Masking stays off, so the
// file keeps its bytes.
TEST(Cli, SlashWAsTheStringIsSearchedFor) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "a/w b /W");
    const RunResult r = RunKvond({file, "/w"});
    EXPECT_EQ(r.out, Report(file, "/w", {2, 7}));
    EXPECT_EQ(ReadFile(file), "a/w b /W");
}

// A rejected occurrence uses up no bytes; the next start is one further on. In "aaaa" with "/r",
// "aa" at 1 and 2 is followed by a letter, and the one at 3 ends the file and is accepted. Digits,
// punctuation and the byte 0xE9 do not count as letters, while letters of both cases do.
TEST(Cli, LetterChecksExamples) {
    TempDir dir;
    struct Case {
        std::string bytes, s, sw;
        std::vector<std::int64_t> bytesFound;
    } cases[] = {
        {"Hello hello HELLO", "hello", "/l", {1, 7, 13}},
        {"aaaa", "aa", "/l", {1}},
        {"aaa", "aa", "/l", {1}},
        {"xaaaa", "aa", "/l", {}},
        {"aaaa", "aa", "/r", {3}},
        {"hello world hello", "hello", "/r", {1, 13}},
        {"hello1 hello hello. hello\xe9 helloX hellox", "hello", "/r", {1, 8, 14, 21}},
        {"1hello Xhello xhello \xe9hello", "hello", "/L", {2, 23}},
    };
    for (const auto& c : cases) {
        const std::string file = dir.Write("f", c.bytes);
        const RunResult r = RunKvond({file, c.s, c.sw});
        EXPECT_EQ(r.out, Report(file, c.s, c.bytesFound)) << c.bytes;
        // Status 0 needs an accepted occurrence: "xaaaa" with "/l" holds "aa" three times, each
        // after a letter, and gives 1.
        EXPECT_EQ(r.status, c.bytesFound.empty() ? 1 : 0);
        EXPECT_EQ(ReadFile(file), c.bytes);
    }
}

TEST(Cli, OpenFailures) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "abc");
    // A name that does not exist, a directory, and a regular file named as if it were a directory.
    for (const std::string& name : {dir.Path() + "/missing", dir.Path(), file + "/"}) {
        RunResult r = RunKvond({name, "abc"});
        // The heading names the file before the open is tried, so the name appears twice. With
        // "/q" the heading goes, but the error line is still written.
        EXPECT_EQ(r.out, Crlf("\n-----------------------\nKestrelvondwick ver 2.3\n"
                              "-----------------------\n\nFile: " +
                              name + "\n\nFile: " + name + " could not be opened!\n"));
        EXPECT_EQ(r.status, 2);
        r = RunKvond({name, "abc", "/q"});
        EXPECT_EQ(r.out, "File: " + name + " could not be opened!\r\n");
        EXPECT_EQ(r.status, 2);
    }
}

// The open always asks for write access: a file the user may read but not
// write is not searched. Root may write anything, so then run as nobody, from
// a copy of the program that nobody may run wherever the build tree is.
TEST(Cli, UnwritableFileCannotBeOpened) {
    NATIVE_ONLY();
    TempDir dir;
    // The other user must be able to pass through the directory to reach both the file and the
    // program copy.
    chmod(dir.Path().c_str(), 0755);
    const std::string file = dir.Write("ro.txt", "abc abc");
    chmod(file.c_str(), 0444);
    RunOptions opt;
    opt.bUnprivileged = true;
    opt.sProgram = dir.Write("kvond", ReadFile(KvondPath()));
    // The copy is written as plain bytes, so the right to execute it is given separately.
    chmod(opt.sProgram.c_str(), 0755);
    const RunResult r = RunKvond({file, "abc", "/q"}, opt);
    EXPECT_EQ(r.out, "File: " + file + " could not be opened!\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(file), "abc abc");
}

// A read that fails ends the run abnormally; what the console held is lost.
TEST(Cli, ReadErrorEndsAbnormally) {
    NATIVE_ONLY();
    TempDir dir;
    std::string bytes(1 << 20, '.');
    // A single occurrence keeps the report short: no 512-byte block is complete when the read
    // fails, so the output must be empty.
    bytes.replace(10, 3, "abc");
    const std::string file = dir.Write("f", bytes);
    for (const char* nth : {"1", "2"}) {
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {std::string("KVT_FAIL_READ=") + nth};
        const RunResult r = RunKvond({file, "abc"}, opt);
        EXPECT_EQ(r.out, "") << nth;
        EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
        // The usage screen has status 3 as well; the error text tells the two apart.
        EXPECT_EQ(r.status, 3);
    }
    EXPECT_EQ(ReadFile(file), bytes);
}

// The console writes whole 512-byte blocks as they fill; the rest is lost
// when the run ends abnormally.
TEST(Cli, ReportBlocksWrittenBeforeAbnormalEnd) {
    NATIVE_ONLY();
    TempDir dir;
    std::string bytes(300000, 'a');
    const std::string file = dir.Write("f", bytes);
    RunOptions opt;
    opt.sPreload = ShimPath();
    // Short reads let some succeed before the third fails, and with every byte an occurrence even
    // these fill several blocks.
    opt.env = {"KVT_READ_MAX=1000", "KVT_FAIL_READ=3"};
    const RunResult r = RunKvond({file, "a", "/q/"}, opt);
    // Quiet: nothing at all.
    EXPECT_EQ(r.out, "");
    const RunResult loud = RunKvond({file, "a"}, opt);
    EXPECT_EQ(loud.status, 3);
    EXPECT_EQ(loud.out.size() % 512, 0u);
    EXPECT_GT(loud.out.size(), 0u);
    // Run without the shim for an undisturbed report; the broken run must have written a prefix of
    // it, cut at a block's end.
    const std::string full = RunKvond({file, "a"}).out;
    EXPECT_EQ(loud.out, full.substr(0, loud.out.size()));
}

// Occurrences at read edges, far past the first read, of long strings.
TEST(Cli, FindsAcrossReadEdgesAndLongStrings) {
    TempDir dir;
    std::string s(5000, 'z');
    // The lone 'y' makes the match depend on the middle of the string, so a run of 'z' at the
    // wrong offset does not pass for it.
    s[2500] = 'y';
    std::string bytes(3 << 20, '.');
    // The file's first byte, a place whose 'y' falls exactly on offset 131072, one byte before
    // 262144, the 1 MiB mark, and a place that ends with the file.
    const std::vector<std::size_t> at = {0, 131072 - 2500, 262143, 1 << 20, (3 << 20) - 5000};
    for (std::size_t p : at) bytes.replace(p, s.size(), s);
    const std::string file = dir.Write("f", bytes);
    std::vector<std::int64_t> bytesFound;
    for (std::size_t p : at) bytesFound.push_back(static_cast<std::int64_t>(p) + 1);
    const std::string want = Report(file, s, bytesFound);
    // "0" leaves the reads uncapped. 4093 is less than the string's 5000 bytes, so no single read
    // can hold an occurrence whole.
    for (const char* max : {"0", "4093"}) {
        RunOptions opt;
        if (HaveShim()) {
            opt.sPreload = ShimPath();
            opt.env = {std::string("KVT_READ_MAX=") + max};
        } else if (max[0] != '0') {
            // Reads cannot be capped without the shim, so just the plain pass is made then.
            continue;
        }
        // Dots or the file's ends surround each occurrence, so both switches accept them all, but
        // the neighbouring bytes must be right even when they come from another read.
        const RunResult r = RunKvond({file, s, "/l", "/r"}, opt);
        // Compared as a truth value so that a failure does not print reports holding the 5000-byte
        // string.
        EXPECT_TRUE(r.out == want) << "report differs with reads of at most " << max;
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
