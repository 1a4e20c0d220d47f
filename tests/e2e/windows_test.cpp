// The Windows build under wine: what only Windows has (a file another
// program holds without sharing, the read-only attribute, names beyond the
// code page, the console handle in binary), and a differential run against
// the Linux build on random files and switches, threaded sizes included.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model.h"
#include "run_kvond.h"

namespace {

// wine starts its server, and the services beside it, with the first
// program it runs; they would inherit that run's output pipes and hold them
// open, and a server that is not kept goes soon, to start again with a later
// run. So the server starts here, kept, and the services with it, on
// /dev/null. It needs its prefix's folder to start in.
class WineStarted : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* prefix = std::getenv("WINEPREFIX");
        const std::string dir = prefix ? prefix : std::string(std::getenv("HOME")) + "/.wine";
        const std::string runner = KvondRunner();
        const std::string server = runner.substr(0, runner.rfind('/') + 1) + "wineserver";
        const std::string warm = "mkdir -p '" + dir + "'; " + server +
                                 " -p </dev/null >/dev/null 2>&1; " + runner + " " + KvondPath() +
                                 " </dev/null >/dev/null 2>&1";
        ASSERT_NE(std::system(warm.c_str()), -1);
    }
};

const ::testing::Environment* const theWine = ::testing::AddGlobalTestEnvironment(new WineStarted);

// Another program holds the file open without sharing it: kvond cannot open
// it, status 2.
TEST(Windows, FileHeldWithoutSharing) {
    TempDir dir;
    const std::string file = dir.Write("f.txt", "a secret here");
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(pipe(toHolder), 0);
    ASSERT_EQ(pipe(fromHolder), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toHolder[0], 0);
        dup2(fromHolder[1], 1);
        close(toHolder[1]);
        close(fromHolder[0]);
        execl(KvondRunner(), KvondRunner(), KVOND_HOLD_FILE, file.c_str(), nullptr);
        _exit(127);
    }
    close(toHolder[0]);
    close(fromHolder[1]);
    char said[5] = {};
    ASSERT_EQ(read(fromHolder[0], said, 4), 4);
    ASSERT_STREQ(said, "held");
    const RunResult r = RunKvond({file, "secret", "/w"});
    close(toHolder[1]); // the holder lets go
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(fromHolder[0]);
    EXPECT_EQ(r.out, Banner(file, "secret").substr(0, Banner(file, "secret").find("search")) +
                         "File: " + file + " could not be opened!\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(file), "a secret here");
}

// A file with the read-only attribute cannot be opened for writing: status 2,
// also when it holds the string. Root writes whatever the attribute says,
// so the run is an unprivileged user's, in a wine prefix of its own, of a
// copy of the program that user may read wherever the build tree is.
TEST(Windows, ReadOnlyAttribute) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    const std::string file = dir.Write("ro.txt", "abc abc");
    chmod(file.c_str(), 0444); // the read-only attribute, as wine keeps it
    const std::string home = dir.Path() + "/home";
    mkdir(home.c_str(), 0755);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    const std::string program = dir.Write("kvond.exe", ReadFile(KvondPath()));
    chmod(program.c_str(), 0755);
    RunOptions opt;
    opt.bUnprivileged = true;
    opt.sProgram = KvondRunner();
    opt.env = {"HOME=" + home, "WINEPREFIX=" + home + "/prefix"};
    opt.nTimeoutSeconds = 120; // the prefix is made on the first run
    const RunResult r = RunKvond({program, file, "abc", "/q"}, opt);
    EXPECT_EQ(r.out, "File: " + file + " could not be opened!\r\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(file), "abc abc");
}

// A name beyond ASCII opens by its wide form; the report shows it in the
// code page, here 1252, where é is the byte 0xE9.
TEST(Windows, NameBeyondAscii) {
    TempDir dir;
    const std::string file = dir.Write("caf\xc3\xa9.txt", "one secret");
    RunOptions opt;
    opt.env = {"LC_ALL=C.UTF-8"};
    const RunResult r = RunKvond({file, "secret"}, opt);
    const std::string shown = dir.Path() + "/caf\xe9.txt";
    EXPECT_EQ(r.out, Report(shown, "secret", {5}));
    EXPECT_EQ(r.status, 0);
}

// To a pipe and to a file alike the report is the Linux one byte for byte:
// CRLF stays CRLF, never CR CR LF.
TEST(Windows, PipeAndFileOutputInBinary) {
    TempDir dir;
    const std::string file = dir.Write("f", "key one\nkey two\r\nKEY");
    const std::string want = Report(file, "key", {1, 9, 18}, true);
    dir.Write("f", "key one\nkey two\r\nKEY");
    const RunResult piped = RunKvond({file, "key", "/w"});
    EXPECT_EQ(piped.out, want);
    dir.Write("f", "key one\nkey two\r\nKEY");
    RunOptions opt;
    opt.sStdoutPath = dir.Path() + "/out";
    const RunResult filed = RunKvond({file, "key", "/w"}, opt);
    EXPECT_EQ(ReadFile(dir.Path() + "/out"), want);
    EXPECT_EQ(filed.status, 0);
    EXPECT_EQ(ReadFile(file), "*** one\n*** two\r\n***");
}

// The bytes of code page 1252 that the alphabet below uses (its Latin-1
// part) as UTF-8, as wine takes a command line and hands it on in the code
// page again.
std::string AsTyped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Random files, strings and switches, a few of them large enough for
// threads: the Windows build gives the Linux build's output, status and file.
TEST(Windows, SameAsTheLinuxBuild) {
    std::mt19937_64 rng(17);
    TempDir dir;
    const std::string alphabet = "aAbB x.\n\xe9*";
    for (int round = 0; round < 24; ++round) {
        const bool big = round % 8 == 7;
        std::string bytes(big ? (9 << 20) + rng() % 70000 : rng() % 3000, '\0');
        for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
        std::string s = bytes.substr(rng() % bytes.size(), 1 + rng() % 4);
        if (s.find('\n') != std::string::npos) s = "ab";
        std::vector<std::string> args = {dir.Path() + "/f", s};
        for (const char* sw : {"/w", "/q", "/l", "/r"})
            if (rng() % 2) args.push_back(sw);
        dir.Write("f", bytes);
        RunOptions linux;
        linux.sProgram = KVOND_LINUX_BINARY;
        const RunResult want = RunKvond(args, linux);
        const std::string wantFile = ReadFile(dir.Path() + "/f");
        dir.Write("f", bytes);
        std::vector<std::string> typed = args;
        typed[1] = AsTyped(s);
        RunOptions windows;
        windows.env = {"LC_ALL=C.UTF-8"};
        const RunResult got = RunKvond(typed, windows);
        std::string what = "round " + std::to_string(round) + ":";
        for (const std::string& a : args) what += " [" + a + "]";
        ASSERT_EQ(got.status, want.status) << what;
        ASSERT_TRUE(got.out == want.out) << what;
        ASSERT_TRUE(ReadFile(dir.Path() + "/f") == wantFile) << what;
    }
}

} // namespace
