// The Windows build under wine: what only Windows has (a file another
// program holds without sharing, the read-only attribute, names beyond the
// code page, the console handle in binary), and a differential run against
// the Linux build on random files and switches, threaded sizes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "model.h"
#include "run_kvond.h"
#include "same_run.h"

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

// Strings the code page cannot hold as typed (alpha, fullwidth letters, an
// emoji) are refused: their best fit would search for look-alikes ("a",
// "key", "??") the user never typed. The usage screen, status 3, the file
// untouched.
TEST(Windows, LookAlikeStringsAreRefused) {
    TempDir dir;
    const std::string bytes = "banana key KEY ?? text";
    for (const char* s : {"\xce\xb1", "\xef\xbd\x8b\xef\xbd\x85\xef\xbd\x99", "\xf0\x9f\x98\x80"}) {
        const std::string file = dir.Write("f.txt", bytes);
        RunOptions opt;
        opt.env = {"LC_ALL=C.UTF-8"};
        const RunResult r = RunKvond({file, s, "/w"}, opt);
        EXPECT_EQ(r.status, 3) << s;
        EXPECT_EQ(r.out, UsageScreen()) << s;
        EXPECT_EQ(ReadFile(file), bytes) << s;
    }
}

// Names whose characters the code page lacks, the second one included:
// opened and masked by the name as typed, never a look-alike beside it
// (ab.txt for its fullwidth form); the report shows "?" for each.
TEST(Windows, NamesBeyondTheCodePage) {
    TempDir dir;
    dir.Write("ab.txt", "a key here");
    const struct {
        const char* typed;
        const char* shown;
    } NAMES[] = {{"x\xe6\x97\xa5.txt", "x?.txt"},
                 {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "???.txt"},
                 {"\xf0\x9f\x98\x80.txt", "??.txt"},
                 {"\xef\xbd\x81\xef\xbd\x82.txt", "??.txt"}};
    for (const auto& name : NAMES) {
        const std::string file = dir.Write(name.typed, "a key here");
        RunOptions opt;
        opt.env = {"LC_ALL=C.UTF-8"};
        opt.sCwd = dir.Path();
        const RunResult r = RunKvond({name.typed, "key", "/w"}, opt);
        EXPECT_EQ(r.status, 0) << name.shown;
        EXPECT_EQ(r.out, Report(name.shown, "key", {3}, true)) << name.shown;
        EXPECT_EQ(ReadFile(file), "a *** here") << name.shown;
    }
    EXPECT_EQ(ReadFile(dir.Path() + "/ab.txt"), "a key here");
}

// The names in a folder and what each holds.
std::vector<std::pair<std::string, std::string>> Files(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    DIR* d = opendir(path.c_str());
    while (const dirent* e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "line")
            out.emplace_back(name, ReadFile(path + "/" + name));
    }
    if (d) closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Command lines whose quotes the C runtime and the system split otherwise,
// handed over exactly as a script would: where the report masks, the file
// it names is the file masked, and no other changes; elsewhere nothing
// changes.
TEST(Windows, TheFileNamedIsTheFileMasked) {
    const char* LINES[] = {R"(kvond.exe"b.txt a.txt key "/l""x" /w)",
                           R"(kvond.exe "a.txt"" b.txt" key /w)",
                           R"(kvond.exe a.txt key "/w""b.txt)",
                           R"(kvond.exe "b.txt"x a.txt key /w)",
                           R"(kvond.exe a\"b.txt key /w)",
                           R"(kvond.exe "a.txt" "key" /w)"};
    int nMasked = 0;
    for (const char* line : LINES) {
        TempDir dir;
        for (const char* name : {"a.txt", "b.txt", "a.txt b.txt", "b.txt a.txt", "a\"b.txt"})
            dir.Write(name, "one key\n");
        dir.Write("line", line);
        const auto before = Files(dir.Path());
        RunOptions opt;
        opt.sProgram = KvondRunner();
        opt.sCwd = dir.Path();
        const RunResult r = RunKvond({KVOND_LAUNCH, KvondPath(), dir.Path() + "/line"}, opt);
        auto want = before;
        const std::size_t at = r.out.find("\r\nFile: ");
        if (r.status == 0 && at != std::string::npos && r.out.find("wrote ") != std::string::npos) {
            const std::string named = r.out.substr(at + 8, r.out.find("\r\n", at + 2) - at - 8);
            bool bKnown = false;
            for (auto& [name, bytes] : want) {
                if (name == named) {
                    bytes = "one ***\n";
                    bKnown = true;
                }
            }
            EXPECT_TRUE(bKnown) << line << " names " << named;
            ++nMasked;
        }
        EXPECT_EQ(Files(dir.Path()), want) << line << ": status " << r.status;
    }
    EXPECT_GT(nMasked, 0);
}

// Another process cuts the file at a random moment of a dense masking run.
// Windows refuses to shorten a mapped file; wine does not, and raises an
// access violation for the page past the end, which the view's guard takes
// as the fault of a page that is gone: the run ends normally, never with an
// unhandled fault, and the file is no longer than the cut left it.
TEST(Windows, ShortenedDuringTheMask) {
    TempDir dir;
    std::string bytes(8 << 20, '.');
    for (std::size_t at = 10; at + 6 < bytes.size(); at += 100) bytes.replace(at, 6, "secret");
    // The cut comes at a random moment of a run's usual time.
    const std::string file = dir.Write("f", bytes);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunKvond({file, "secret", "/w", "/q"}).status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::mt19937_64 rng(23);
    for (int run = 0; run < 20; ++run) {
        dir.Write("f", bytes);
        const long long cut = static_cast<long long>(rng() % bytes.size());
        const long delayUs = static_cast<long>(took / 5 + rng() % static_cast<unsigned long>(took));
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            EXPECT_EQ(truncate(file.c_str(), cut), 0);
        });
        const RunResult r = RunKvond({file, "secret", "/w", "/q"});
        cutter.join();
        EXPECT_TRUE(r.status == 0 || r.status == 1) << run << ": status " << r.status;
        struct stat st {};
        stat(file.c_str(), &st);
        EXPECT_LE(st.st_size, cut) << run;
    }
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
        std::vector<std::string> typed = args;
        typed[1] = AsTyped(s);
        RunOptions windows;
        windows.env = {"LC_ALL=C.UTF-8"};
        std::string what = "round " + std::to_string(round) + ":";
        for (const std::string& a : args) what += " [" + a + "]";
        ASSERT_TRUE(SameAsTheLinuxBuild(dir, "f", bytes, args, typed, windows)) << what;
    }
}

} // namespace
