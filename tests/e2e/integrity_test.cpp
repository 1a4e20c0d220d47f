// The user's file is touched only at its occurrences, whatever happens
// around the run: closed standard descriptors, a console that is the file
// itself, another process changing the file, a failing write-back, a reader
// that goes away, a file-size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "mounts.h"
#include "run_kvond.h"

// From <linux/fs.h>, which an older C library's <sys/mount.h> (glibc 2.31)
// cannot follow.
#ifndef FS_IOC_FIEMAP
#define FS_IOC_FIEMAP _IOWR('f', 11, struct fiemap)
#endif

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

// Standard output on a loop device whose backing file is the searched file
// writes into the file as well: refused the same way.
TEST(Integrity, ConsoleOnALoopDeviceOverTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "setting up a loop device takes root";
    TempDir dir;
    const std::string bytes = std::string(8192, '.') + "a secret" + std::string(8192, '.');
    const std::string file = dir.Write("f", bytes);
    const std::string devFile = dir.Path() + "/dev";
    if (std::system(("losetup -f --show " + file + " >" + devFile + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no loop device";
    std::string dev = ReadFile(devFile);
    dev.erase(dev.find_last_not_of('\n') + 1);
    RunOptions opt;
    opt.sStdoutPath = dev;
    opt.nStdoutFlags = O_WRONLY;
    const RunResult r = RunKvond({file, "secret", "/w"}, opt);
    EXPECT_EQ(std::system(("losetup -d " + dev).c_str()), 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(ReadFile(file) == bytes);
}

// Where the identity of the file or of the console cannot be read (each
// fstat in turn fails), `kvond f secret /w >> f` is still refused, and
// nothing lands in the file.
TEST(Integrity, ConsoleWhoseIdentityCannotBeRead) {
    NATIVE_ONLY();
    TempDir dir;
    const std::string bytes = "a secret, and another secret\n";
    for (int n = 1; n <= 8; ++n) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_FAIL_FSTAT=" + std::to_string(n)};
        opt.sStdoutPath = file;
        opt.nStdoutFlags = O_WRONLY | O_APPEND;
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.status, 2) << n;
        EXPECT_EQ(ReadFile(file), bytes) << n;
    }
}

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

// Through the mapping, and by positioned writes where it is refused.
TEST_P(ChangedFileTest, MasksOnlyWhatIsStillThere) {
    const ChangedCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("f", c.bytes);
    for (const bool quiet : {false, true})
        for (const bool mapped : {true, false}) {
            SCOPED_TRACE(mapped ? "mapped" : "positioned writes");
            dir.Write("f", c.bytes);
            RunOptions opt;
            opt.sPreload = ShimPath();
            opt.env = {c.env};
            if (!mapped) opt.env.push_back("KVT_REFUSE_MAP=1");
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

// Writes bytes to path, and them and the file's inode to the device under
// it: a flush that must still write the inode needs room of its own.
bool WriteThrough(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool bDone =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return bDone;
}

// Punches holes into the image under a loop mount where the file's bytes
// [0, nBytes) lie on it, as FIEMAP tells: the places on the device that
// hold them.
bool PunchUnder(const std::string& file, std::size_t nBytes, const std::string& image) {
    constexpr unsigned EXTENTS = 64;
    std::vector<unsigned char> buf(sizeof(fiemap) + EXTENTS * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buf.data());
    map->fm_length = nBytes;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = EXTENTS;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool bMapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    if (fd >= 0) close(fd);
    const int img = open(image.c_str(), O_RDWR | O_CLOEXEC);
    bool bPunched = bMapped && img >= 0 && map->fm_mapped_extents > 0;
    for (unsigned i = 0; bPunched && i < map->fm_mapped_extents; ++i) {
        const fiemap_extent& e = map->fm_extents[i];
        const auto n = static_cast<off_t>(std::min<std::uint64_t>(
            e.fe_length, nBytes - std::min<std::uint64_t>(e.fe_logical, nBytes)));
        bPunched = n == 0 || fallocate(img, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                       static_cast<off_t>(e.fe_physical), n) == 0;
    }
    if (img >= 0) close(img);
    return bPunched;
}

// Fills the file system of dir until it has no room left.
void FillUp(const std::string& dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string zeros(1 << 16, '\0');
    while (fd >= 0 && write(fd, zeros.data(), zeros.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

// The device refuses the pages of the masks that were handed to it behind
// the search, while those of the last stretch, which the flush writes, go
// through: the run ends abnormally all the same, as when the flush itself
// fails. The device is a loop device over an image on a tmpfs that is full,
// with holes punched where the file's first 8 MiB lie: writing there again
// needs room that the tmpfs no longer has.
TEST(Integrity, WriteBackFailingBehindTheSearch) {
    NATIVE_ONLY();
    if (geteuid() != 0) GTEST_SKIP() << "mounting takes root";
    const std::string s = "secret";
    std::string bytes(32 << 20, '.');
    for (std::size_t at = 1000; at + s.size() < bytes.size(); at += 300000) bytes.replace(at, 6, s);
    for (const int cpus : {1, 0}) {
        Tmpfs backing("never", "48m");
        if (!backing.Mounted()) GTEST_SKIP() << "no tmpfs of our own";
        // No journal: its first writes would need room too.
        LoopExt4 fs(40, backing.Dir().Path(), "-O ^has_journal -m 0");
        if (!fs.Mounted()) GTEST_SKIP() << "no loop device";
        const std::string file = fs.Dir().Path() + "/big";
        ASSERT_TRUE(WriteThrough(file, bytes) && PunchUnder(file, 8 << 20, fs.Image()))
            << "cpus " << cpus;
        FillUp(backing.Dir().Path());
        RunOptions opt;
        opt.nCpus = cpus;
        const RunResult r = RunKvond({file, s, "/w", "/q"}, opt);
        EXPECT_EQ(r.status, 3) << "cpus " << cpus;
        EXPECT_EQ(r.err, ABNORMAL) << "cpus " << cpus;
    }
}

std::string Repeat(const std::string& unit, std::size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) s += unit;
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

// Under a file-size limit below the file's size, masks through the mapping
// are inside the file and not in the limit's way. Positioned writes, where
// the mapping is refused, fail past the limit like any write, byte by byte,
// instead of killing the run.
TEST(Integrity, FileSizeLimit) {
    TempDir dir;
    std::string bytes(4096, '.');
    for (const std::size_t at : {100u, 1021u, 3000u}) bytes.replace(at, 6, "secret");
    for (const bool mapped : {true, false}) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt;
        opt.nFileSizeLimit = 1024;
        if (!mapped) {
            opt.sPreload = ShimPath();
            opt.env = {"KVT_REFUSE_MAP=1"};
        }
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        std::string out = Found("secret", 101) + Wrote(6) + Found("secret", 1022);
        std::string after = bytes;
        after.replace(100, 6, "******");
        if (mapped) {
            out += Wrote(6) + Found("secret", 3001) + Wrote(6);
            after.replace(1021, 6, "******");
            after.replace(3000, 6, "******");
        } else {
            // The occurrence at 1021 takes three asterisks below the limit.
            out += Crlf("wrote ***ERROR: Could not write over r!\n*"
                        "ERROR: Could not write over e!\n*"
                        "ERROR: Could not write over t!\n**\n");
            after.replace(1021, 3, "***");
        }
        EXPECT_EQ(r.out, Banner(file, "secret") + out + Closing(file, "secret", true)) << mapped;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadFile(file), after) << mapped;
        EXPECT_EQ(SizeOf(file), 4096);
    }
}

// The two ways an occurrence is written: through the mapping, and by a
// positioned write where the mapping is refused.
const std::vector<std::string> PATHS[] = {{}, {"KVT_REFUSE_MAP=1"}};

RunOptions WithShim(std::vector<std::string> env, const std::vector<std::string>& path) {
    RunOptions opt;
    opt.sPreload = ShimPath();
    env.insert(env.end(), path.begin(), path.end());
    opt.env = env;
    return opt;
}

// Another process changes a byte between two occurrences right before each
// write and mapping: the change survives, since nothing but the occurrences
// is written.
TEST(Integrity, BytesBetweenOccurrencesAreNotWritten) {
    TempDir dir;
    const std::string bytes = "a secret, " + std::string(50, '.') + " another secret.";
    for (const auto& path : PATHS) {
        const std::string file = dir.Write("f", bytes);
        const RunResult r =
            RunKvond({file, "secret", "/w", "/q"}, WithShim({"KVT_POKE_AT=30:Y"}, path));
        EXPECT_EQ(r.status, 0);
        std::string after = "a ******, " + std::string(50, '.') + " another ******.";
        after[30] = 'Y';
        EXPECT_EQ(ReadFile(file), after) << path.size();
    }
}

// A write that stops short, after which another process cuts the file and
// writes it anew with other bytes: each byte left is read back before its
// asterisk, so none lands in the new bytes; each is reported.
TEST(Integrity, NoAsteriskInBytesWrittenAnew) {
    TempDir dir;
    const std::string text = "secretsecret";
    const std::string bytes = "head " + text + " tail";
    const std::string file = dir.Write("f", bytes);
    const RunResult r = RunKvond(
        {file, text, "/w"}, WithShim({"KVT_FAIL_WRITE_AT=9:1", "KVT_REGROW_AFTER_SHORT_WRITE=B"},
                                     {"KVT_REFUSE_MAP=1"}));
    EXPECT_EQ(r.status, 0);
    std::string out = Found(text, 6) + "wrote ****";
    for (std::size_t k = 4; k < text.size(); ++k)
        out += Crlf("ERROR: Could not write over " + std::string(1, text[k]) + "!\n") + "*";
    out += "*\r\n";
    EXPECT_EQ(r.out, Banner(file, text) + out + Closing(file, text, true));
    EXPECT_EQ(ReadFile(file), std::string(bytes.size(), 'B'));
}

// Mappings refused at the first window to mask. The one to the file's end
// alone: the window's own serves, and the next window maps to the end. Both
// of them: that window is written by positioned writes, and the next one
// is mapped again. Either way the file ends as a clean run leaves it.
TEST(Integrity, RefusedMappingRefusesOneWindow) {
    NATIVE_ONLY();
    TempDir dir;
    constexpr std::size_t WINDOW = 2 << 20;
    std::string bytes(3 * WINDOW, '.');
    std::vector<std::int64_t> at;
    for (std::size_t w = 0; w < 3; ++w) {
        for (const std::size_t in : {std::size_t{100}, WINDOW / 2}) {
            bytes.replace(w * WINDOW + in, 6, "secret");
            at.push_back(static_cast<std::int64_t>(w * WINDOW + in + 1));
        }
    }
    std::string after = bytes;
    for (const std::int64_t b : at) after.replace(static_cast<std::size_t>(b - 1), 6, "******");
    const struct {
        const char* pszRefused;
        std::string sMapped; // the offsets mapped, a line each
    } cases[] = {
        {"1", "0\n" + std::to_string(WINDOW) + "\n"},
        {"1,2", std::to_string(WINDOW) + "\n"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.Write("f", bytes);
        const std::string log = dir.Path() + "/maps.log";
        std::remove(log.c_str());
        RunOptions opt =
            WithShim({std::string("KVT_REFUSE_MAPS=") + c.pszRefused, "KVT_LOG_MAPS=" + log}, {});
        opt.nCpus = 1;
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.status, 0) << c.pszRefused;
        EXPECT_EQ(r.out, Report(file, "secret", at, true)) << c.pszRefused;
        EXPECT_EQ(ReadFile(log), c.sMapped) << c.pszRefused;
        EXPECT_TRUE(ReadFile(file) == after) << c.pszRefused;
    }
}

// A masked file has a new modification time, also on a file system whose
// stores through a mapping leave it alone (tmpfs): a backup that compares
// size and time copies it again. A run that masks nothing leaves it be.
TEST(Integrity, MaskedFileIsModified) {
    Tmpfs fs("never");
    const TempDir plain;
    std::vector<const TempDir*> dirs = {&plain};
    if (fs.Mounted()) dirs.push_back(&fs.Dir());
    for (const TempDir* dir : dirs) {
        for (const bool present : {true, false}) {
            for (const auto& path : PATHS) {
                const std::string file = dir->Write("f", present ? "a secret" : "a public");
                const timespec old[2] = {{1577836800, 0}, {1577836800, 0}}; // 2020-01-01
                ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
                const std::time_t start = std::time(nullptr);
                const RunResult r = RunKvond({file, "secret", "/w", "/q"}, WithShim({}, path));
                EXPECT_EQ(r.status, present ? 0 : 1);
                struct stat st {};
                stat(file.c_str(), &st);
                if (present)
                    EXPECT_GE(st.st_mtime, start) << dir->Path() << " " << path.size();
                else
                    EXPECT_EQ(st.st_mtime, 1577836800) << dir->Path() << " " << path.size();
            }
        }
    }
}

// A hole between two occurrences of one read stays a hole.
TEST(Integrity, SparseFileKeepsItsHoles) {
    TempDir dir;
    for (const auto& path : PATHS) {
        const std::string file = dir.Path() + "/sparse";
        unlink(file.c_str());
        const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "secret", 6, 4090), 6); // ends the first page
        ASSERT_EQ(pwrite(fd, "secret", 6, 8192), 6); // starts the third
        ASSERT_EQ(ftruncate(fd, 12288), 0);
        fsync(fd);
        close(fd);
        struct stat before {};
        stat(file.c_str(), &before);
        if (before.st_blocks >= 12288 / 512) GTEST_SKIP() << "no holes on this file system";
        const RunResult r = RunKvond({file, "secret", "/w", "/q"}, WithShim({}, path));
        EXPECT_EQ(r.status, 0);
        struct stat after {};
        stat(file.c_str(), &after);
        EXPECT_EQ(after.st_blocks, before.st_blocks) << path.size();
        const std::string got = ReadFile(file);
        EXPECT_EQ(got.substr(4090, 6), "******");
        EXPECT_EQ(got.substr(8192, 6), "******");
    }
}

// The file cut short by another process right before the first mapping: the
// occurrence that is gone, or no longer whole, gets an error line for each
// byte, the scan ends, the file stays as short as it was cut, and no signal
// ends the run. On one processor and with threads alike. (A positioned
// write, where the mapping is refused, is checked right before, but a cut
// between the two is beyond it.)
TEST(Integrity, ShortenedRightBeforeTheMask) {
    TempDir dir;
    constexpr std::size_t MIB = 1 << 20;
    for (const std::size_t size : {std::size_t{100}, 9 * MIB}) {
        std::string bytes(size, '.');
        const std::size_t at = size / 3;
        bytes.replace(at, 6, "secret");
        bytes.replace(size - 20, 6, "secret");
        // Inside the occurrence, and at a page boundary before it.
        for (const std::size_t cut : {at + 3, at / 4096 * 4096}) {
            for (const int cpus : {0, 1}) {
                const std::string file = dir.Write("f", bytes);
                RunOptions opt = WithShim({"KVT_TRUNCATE_BEFORE_WRITE=" + std::to_string(cut)}, {});
                opt.nCpus = cpus;
                const RunResult r = RunKvond({file, "secret", "/w"}, opt);
                const std::string where = std::to_string(size) + " cut " + std::to_string(cut) +
                                          " cpus " + std::to_string(cpus);
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.out, Banner(file, "secret") + Found("secret", at + 1) +
                                     AllBytesFailed("secret", false) +
                                     Closing(file, "secret", true))
                    << where;
                EXPECT_EQ(SizeOf(file), static_cast<long long>(cut)) << where;
                EXPECT_TRUE(ReadFile(file) == bytes.substr(0, cut)) << where;
            }
        }
    }
}

// The microseconds a run of args takes, as it comes untouched after
// prepare(): the least of three, since other work on the machine makes any
// one of them longer, and a delay drawn from a run that was slow would
// mostly come after the run.
template <typename Prepare>
long RunTime(const std::vector<std::string>& args, const RunOptions& opt, Prepare&& prepare) {
    long least = LONG_MAX;
    for (int k = 0; k < 3; ++k) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        RunKvond(args, opt);
        least =
            std::min(least, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count()));
    }
    return least;
}

// Runs args while another thread makes change() delayUs after the start;
// whether the change began while the run was still going on (a rewrite of
// many MiB may end well after it, on a busy machine).
template <typename Change>
bool RaceRun(const std::vector<std::string>& args, const RunOptions& opt, long delayUs,
             Change&& change, RunResult& r) {
    std::chrono::steady_clock::time_point changed;
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_until(start + std::chrono::microseconds(delayUs));
        changed = std::chrono::steady_clock::now();
        change();
    });
    r = RunKvond(args, opt);
    const auto end = std::chrono::steady_clock::now();
    other.join();
    return changed < end;
}

// A process that cuts the file at a random moment of a dense masking run, on
// one processor and with threads: the file never ends up longer than the cut
// left it, and the run ends normally. The moment is drawn from a run's usual
// time, and enough of the runs must have raced the cut.
TEST(Integrity, ConcurrentTruncation) {
    TempDir dir;
    const std::string bytes = Repeat("a secret ", (9 << 20) / 9);
    std::mt19937_64 rng(9);
    const std::string file = dir.Path() + "/f";
    const std::vector<std::string> args = {file, "secret", "/w", "/q"};
    int nRuns = 0, nRaced = 0;
    for (const int cpus : {0, 1}) {
        RunOptions opt;
        opt.nCpus = cpus;
        const long took = RunTime(args, opt, [&] { dir.Write("f", bytes); });
        for (int run = 0; run < 25 / RACE_RUNS_DIVISOR; ++run, ++nRuns) {
            dir.Write("f", bytes);
            const long long cut = static_cast<long long>(rng() % bytes.size());
            const long delayUs = static_cast<long>(rng() % static_cast<unsigned long>(took));
            RunResult r;
            nRaced += RaceRun(
                args, opt, delayUs, [&] { EXPECT_EQ(truncate(file.c_str(), cut), 0); }, r);
            EXPECT_EQ(r.status, 0) << run;
            EXPECT_LE(SizeOf(file), cut) << run << " delay " << delayUs;
        }
    }
    EXPECT_GE(nRaced, nRuns / 3) << nRaced << " of " << nRuns << " runs raced the cut";
}

// Another process cuts the file to nothing at a random moment of a masking
// run with a long string, and writes it anew with other bytes (a log
// truncated and rewritten): no asterisk is left in the new bytes, since each
// one is stored only where the byte as read still is.
TEST(Integrity, TruncatedAndRewrittenDuringTheMask) {
    TempDir dir;
    constexpr std::size_t SIZE = 16 << 20;
    const std::string text(131071, 'k');
    const std::string bytes(SIZE, 'k');
    const std::string other(1 << 20, 'B');
    std::mt19937_64 rng(20);
    const std::string file = dir.Path() + "/f";
    const std::vector<std::string> args = {file, text, "/w", "/q"};
    RunOptions opt;
    opt.nCpus = 1;
    const long took = RunTime(args, opt, [&] { dir.Write("f", bytes); });
    int nRaced = 0;
    const int nRuns = 20 / RACE_RUNS_DIVISOR;
    for (int run = 0; run < nRuns; ++run) {
        dir.Write("f", bytes);
        const long delayUs = static_cast<long>(rng() % static_cast<unsigned long>(took));
        RunResult r;
        nRaced += RaceRun(
            args, opt, delayUs,
            [&] {
                const int fd = open(file.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, 0), 0);
                for (std::size_t at = 0; at < SIZE; at += other.size())
                    ASSERT_EQ(pwrite(fd, other.data(), other.size(), static_cast<off_t>(at)),
                              static_cast<ssize_t>(other.size()));
                close(fd);
            },
            r);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << run;
        const std::string after = ReadFile(file);
        EXPECT_EQ(std::count(after.begin(), after.end(), '*'), 0) << run << " delay " << delayUs;
        EXPECT_EQ(after.size(), SIZE) << run;
    }
    EXPECT_GE(nRaced, nRuns / 3) << nRaced << " of " << nRuns << " runs raced the rewrite";
}

// 60 occurrences of "secret", 5000 bytes apart, each on a page of its own,
// so a page that faults holds one at most (the page of offset 22000 holds
// none); their offsets into at.
std::string OccurrencePages(std::vector<std::int64_t>& at) {
    std::string bytes(60 * 5000, '.');
    for (std::size_t k = 0; k < 60; ++k) {
        bytes.replace(k * 5000 + 100, 6, "secret");
        at.push_back(static_cast<std::int64_t>(k * 5000 + 101));
    }
    return bytes;
}

// Reading the file back before a mask fails. At a byte between occurrences
// that changes nothing, since only the occurrences are read back; at an
// occurrence the run ends abnormally, with the masks and the full report
// blocks of the occurrences before it, its found line included.
TEST(Integrity, ReadErrorAtTheCheck) {
    TempDir dir;
    std::vector<std::int64_t> all;
    const std::string bytes = OccurrencePages(all);
    for (const auto& path : PATHS) {
        std::string file = dir.Write("f", bytes);
        RunResult r = RunKvond({file, "secret", "/w"}, WithShim({"KVT_FAIL_CHECK_AT=22000"}, path));
        EXPECT_EQ(r.status, 0) << path.size();
        EXPECT_EQ(r.out, Report(file, "secret", all, true));

        file = dir.Write("f", bytes);
        const std::size_t bad = 40 * 5000 + 102;
        r = RunKvond({file, "secret", "/w"},
                     WithShim({"KVT_FAIL_CHECK_AT=" + std::to_string(bad)}, path));
        EXPECT_EQ(r.status, 3) << path.size();
        EXPECT_EQ(r.err, ABNORMAL);
        const std::vector<std::int64_t> before(all.begin(), all.begin() + 40);
        std::string report =
            Banner(file, "secret") + FoundLines("secret", before, true) + Found("secret", all[40]);
        report.resize(report.size() / 512 * 512);
        EXPECT_EQ(r.out, report) << path.size();
        std::string after = bytes;
        for (std::size_t k = 0; k < 40; ++k) after.replace(k * 5000 + 100, 6, "******");
        EXPECT_TRUE(ReadFile(file) == after) << path.size();

        // The same at an occurrence that ends the file: the file still holds
        // it whole, so the fault is a failed read, not a file cut short.
        const std::string ending = bytes.substr(0, 3 * 5000) + "secret";
        file = dir.Write("f", ending);
        r = RunKvond({file, "secret", "/w"},
                     WithShim({"KVT_FAIL_CHECK_AT=" + std::to_string(3 * 5000 + 2)}, path));
        EXPECT_EQ(r.status, 3) << path.size();
        EXPECT_EQ(r.err, ABNORMAL);
        report = Banner(file, "secret") + FoundLines("secret", {all[0], all[1], all[2]}, true) +
                 Found("secret", 3 * 5000 + 1);
        report.resize(report.size() / 512 * 512);
        EXPECT_EQ(r.out, report) << path.size();
        after = ending;
        for (std::size_t k = 0; k < 3; ++k) after.replace(k * 5000 + 100, 6, "******");
        EXPECT_TRUE(ReadFile(file) == after) << path.size();
    }
}

// A page that faults at the check while the file holds its bytes again: it
// was cut and written back as it was between the fault and the read back.
// No read failed, so the run does not end abnormally: the occurrence is
// still as read, and is masked through the mapping.
TEST(Integrity, CutAndWrittenBackAtTheCheck) {
    TempDir dir;
    std::vector<std::int64_t> all;
    const std::string bytes = OccurrencePages(all);
    std::string after = bytes;
    for (std::size_t k = 0; k < 60; ++k) after.replace(k * 5000 + 100, 6, "******");
    for (const auto& path : PATHS) {
        const std::string file = dir.Write("f", bytes);
        const RunResult r =
            RunKvond({file, "secret", "/w"},
                     WithShim({"KVT_GONE_AT=" + std::to_string(40 * 5000 + 102)}, path));
        EXPECT_EQ(r.status, 0) << path.size();
        EXPECT_EQ(r.err, "") << path.size();
        EXPECT_EQ(r.out, Report(file, "secret", all, true)) << path.size();
        EXPECT_TRUE(ReadFile(file) == after) << path.size();
    }
}

// As above, but another process cuts the file again right after the read
// back, before the occurrence is masked: it stays as short as it was cut,
// with its bytes, and every byte of the occurrence is reported as not
// written. On one CPU and with threads.
TEST(Integrity, CutAgainAfterTheCheck) {
    TempDir dir;
    std::string bytes(9 << 20, '.');
    bytes.replace(5000000, 6, "secret");
    for (const int cpus : {0, 1}) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt = WithShim({"KVT_GONE_AT=5000002", "KVT_TRUNCATE_AFTER_CHECK=4000000"}, {});
        opt.nCpus = cpus;
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.status, 0) << cpus;
        EXPECT_EQ(r.err, "") << cpus;
        EXPECT_EQ(r.out, Banner(file, "secret") + Found("secret", 5000001) +
                             AllBytesFailed("secret", false) + Closing(file, "secret", true))
            << cpus;
        EXPECT_EQ(SizeOf(file), 4000000) << cpus;
        EXPECT_TRUE(ReadFile(file) == bytes.substr(0, 4000000)) << cpus;
    }
}

// An error output that is the file itself is reopened on /dev/null: an
// abnormal end (here a failing flush) leaves the file changed only at its
// occurrences.
TEST(Integrity, ErrorOutputIsTheFile) {
    TempDir dir;
    const std::string bytes = "a secret here\n";
    for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
        const std::string file = dir.Write("f", bytes);
        RunOptions opt;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_FAIL_FDATASYNC=1"};
        opt.sStderrPath = file;
        opt.nStderrFlags = flags;
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.status, 3) << flags;
        EXPECT_EQ(ReadFile(file), "a ****** here\n") << flags;
    }
}

} // namespace
