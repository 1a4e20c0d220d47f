// Sparse files: a search never gives a hole storage, whatever path it takes
// (read, mapped windows, threads), and masking writes only what an
// occurrence needs, so that it succeeds on a full file system as a write of
// the occurrence's bytes would. The file systems are mounted here, which
// takes root.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "model.h"
#include "mounts.h"
#include "run_kvond.h"

namespace {

constexpr long long MIB = 1 << 20;

long long BlocksOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) : -1;
}

// A file of nSize bytes that holds "secret" at each 0-based offset of at,
// and nHead bytes of dots before the first hole: holes elsewhere.
void WriteSparse(const std::string& path, long long nSize, const std::vector<long long>& at,
                 long long nHead = 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, nSize), 0);
    const std::string dots(static_cast<std::size_t>(nHead), '.');
    ASSERT_EQ(pwrite(fd, dots.data(), dots.size(), 0), nHead);
    for (const long long p : at) ASSERT_EQ(pwrite(fd, "secret", 6, p), 6);
    fsync(fd);
    close(fd);
}

std::vector<std::int64_t> Bytes(const std::vector<long long>& at) {
    std::vector<std::int64_t> out;
    for (const long long p : at) out.push_back(p + 1);
    return out;
}

// 10 MiB of data, enough for threads, then holes with an occurrence here and
// there, on a tmpfs with and without large pages: neither a search nor a
// masking run, on one CPU (mapped windows, then reads) or threaded, adds a
// block.
TEST(Sparse, SearchGivesNoHoleStorage) {
    const std::vector<long long> at = {5, 2 * MIB - 3, 100 * MIB + 4096, 100 * MIB + 4 * MIB - 2,
                                       255 * MIB + 17};
    for (const char* huge : {"always", "never"}) {
        Tmpfs fs(huge);
        if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs of our own (not root)";
        const std::string file = fs.Dir().Path() + "/sparse";
        for (const int cpus : {1, 0}) {
            for (const bool mask : {false, true}) {
                WriteSparse(file, 256 * MIB, at, 10 * MIB);
                const long long before = BlocksOf(file);
                ASSERT_LT(before, 64 * MIB / 512);
                RunOptions opt;
                opt.nCpus = cpus;
                std::vector<std::string> args = {file, "secret"};
                if (mask) args.push_back("/w");
                const RunResult r = RunKvond(args, opt);
                const std::string where =
                    std::string(huge) + " cpus " + std::to_string(cpus) + (mask ? " /w" : "");
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.out, Report(file, "secret", Bytes(at), mask)) << where;
                EXPECT_EQ(BlocksOf(file), before) << where;
            }
        }
    }
}

// Occurrences right against holes, with letters beside them inside the
// data: the report and the file are those of a read of every zero, for each
// switch, on one CPU and threaded (9 MiB of data at the end is worth
// threads).
TEST(Sparse, ReportAsIfTheHolesWereRead) {
    TempDir dir;
    const std::string file = dir.Path() + "/sparse";
    constexpr long long SIZE = 64 * MIB;
    // Each piece starts or ends a 64 KiB stretch of data, the rest holes.
    const struct {
        long long at;
        const char* text;
    } pieces[] = {{64 * 1024, "secretx secret"}, {3 * 64 * 1024 - 13, "xsecret secret"},
                  {20 * MIB, "secret"},          {40 * MIB - 6, "Secret"},
                  {41 * MIB, "secretsecret"},    {42 * MIB - 7, "asecret"}};
    std::string bytes(SIZE, '\0');
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SIZE), 0);
    std::string tail(9 * MIB, '.');
    for (std::size_t k = 100; k + 6 < tail.size(); k += 70000) tail.replace(k, 6, "SECRET");
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), SIZE - 9 * MIB), 9 * MIB);
    bytes.replace(SIZE - 9 * MIB, tail.size(), tail);
    for (const auto& p : pieces) {
        const std::string t = p.text;
        ASSERT_EQ(pwrite(fd, t.data(), t.size(), p.at), static_cast<ssize_t>(t.size()));
        bytes.replace(static_cast<std::size_t>(p.at), t.size(), t);
    }
    fsync(fd);
    close(fd);
    const std::string sparse = ReadFile(file);
    ASSERT_TRUE(sparse == bytes);
    struct stat st {};
    stat(file.c_str(), &st);
    if (st.st_blocks * 512 >= SIZE) GTEST_SKIP() << "no holes on this file system";
    for (const char* sw : {"/l", "/r", "/w"}) {
        for (const int cpus : {1, 0}) {
            const bool l = sw[1] == 'l', r = sw[1] == 'r', w = sw[1] == 'w';
            const ModelResult m = ModelScan(bytes, "secret", l, r, w);
            RunOptions opt;
            opt.nCpus = cpus;
            const RunResult got = RunKvond({file, "secret", sw}, opt);
            const std::string where = std::string(sw) + " cpus " + std::to_string(cpus);
            EXPECT_EQ(got.status, 0) << where;
            EXPECT_EQ(got.out, Report(file, "secret", m.offsets, w)) << where;
            EXPECT_TRUE(ReadFile(file) == m.file) << where;
            if (w) {
                // Back as it was, holes and all.
                const int back = open(file.c_str(), O_RDWR);
                ASSERT_GE(back, 0);
                for (const std::int64_t b : m.offsets)
                    ASSERT_EQ(pwrite(back, bytes.data() + b - 1, 6, b - 1), 6);
                close(back);
            }
        }
    }
}

// Occurrences that open a stretch of data, the first at the file's very
// start, found on one CPU and with threads, searched and masked; also where
// the system cannot tell data from holes (SEEK_DATA refused: all is data).
TEST(Sparse, OccurrencesThatOpenTheData) {
    TempDir dir;
    const std::string file = dir.Path() + "/sparse";
    const std::vector<long long> at = {0, 48 * MIB};
    for (const char* seek : {"", "KVT_SEEK_DATA_ERRNO=22"}) {
        if (*seek != '\0' && !HaveShim()) continue;
        for (const int cpus : {1, 0}) {
            for (const bool mask : {false, true}) {
                const std::string where =
                    std::string(seek) + " cpus " + std::to_string(cpus) + (mask ? " /w" : "");
                // Data from 0 and from 48 MiB, 16 MiB each; holes between.
                WriteSparse(file, 64 * MIB, at, 16 * MIB);
                {
                    const int fd = open(file.c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    const std::string dots(16 * MIB - 6, '.');
                    ASSERT_EQ(pwrite(fd, dots.data(), dots.size(), 48 * MIB + 6),
                              static_cast<ssize_t>(dots.size()));
                    close(fd);
                }
                if (BlocksOf(file) * 512 >= 64 * MIB) GTEST_SKIP() << "no holes here";
                RunOptions opt;
                opt.nCpus = cpus;
                if (*seek != '\0') {
                    opt.sPreload = ShimPath();
                    opt.env = {seek};
                }
                std::vector<std::string> args = {file, "secret"};
                if (mask) args.push_back("/w");
                const RunResult r = RunKvond(args, opt);
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.out, Report(file, "secret", Bytes(at), mask)) << where;
            }
        }
    }
}

// Another process punches holes into a file full of data while one CPU
// searches it on a tmpfs of large pages: every range punched is a hole
// afterwards, whatever the search had looked at before the punch.
TEST(Sparse, HolesPunchedDuringTheSearchStayHoles) {
    NATIVE_ONLY();
    Tmpfs fs("always", "128m");
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs of our own (not root)";
    const std::string file = fs.Dir().Path() + "/full";
    constexpr long long SIZE = 64 * MIB, HOLE = 2 * MIB;
    std::string bytes(static_cast<std::size_t>(SIZE), '.');
    for (std::size_t at = 1000; at + 6 < bytes.size(); at += 3 * MIB)
        bytes.replace(at, 6, "secret");
    std::mt19937_64 rng(11);
    for (int run = 0; run < 30; ++run) {
        fs.Dir().Write("full", bytes);
        const int fd = open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::atomic<bool> bDone{false};
        std::vector<long long> punched;
        const unsigned long seed = rng();
        std::thread puncher([&] {
            std::mt19937_64 r(seed);
            while (!bDone.load()) {
                const long long at = static_cast<long long>(r() % (SIZE / HOLE)) * HOLE;
                if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, HOLE) != 0)
                    return;
                punched.push_back(at);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        RunOptions opt;
        opt.nCpus = 1;
        const RunResult r = RunKvond({file, "secret", "/q"}, opt);
        bDone = true;
        puncher.join();
        EXPECT_LE(r.status, 1) << "run " << run;
        for (const long long at : punched) {
            const off_t data = lseek(fd, at, SEEK_DATA);
            EXPECT_TRUE(data == -1 || data >= at + HOLE)
                << "run " << run << ": the hole at " << at << " has data at " << data;
        }
        close(fd);
    }
}

// Whether the program is a 32-bit ARM one with the soft-float ABI, as
// Debian's armel: its ELF header's flags say so.
bool SoftFloatArm(const char* pszProgram) {
    unsigned char h[52] = {};
    std::ifstream(pszProgram, std::ios::binary).read(reinterpret_cast<char*>(h), sizeof h);
    const bool bArm32 = h[4] == 1 && h[5] == 1 && (h[18] | h[19] << 8) == 40; // EM_ARM
    const unsigned flags = h[36] | h[37] << 8 | h[38] << 16 | static_cast<unsigned>(h[39]) << 24;
    return bArm32 && (flags & 0x200) != 0; // EF_ARM_ABI_FLOAT_SOFT
}

// An ext4 of 1 KiB blocks, full: an occurrence's page also spans blocks that
// are holes, which a store through a mapping would have to be given, while a
// write of the occurrence's bytes needs none. Every occurrence is masked, on
// one CPU and threaded (10 MiB of data before them is worth threads).
TEST(Sparse, FullFileSystemMasksEveryOccurrence) {
    // This case, the one that takes a SIGBUS, is left to the real machine
    // on two emulators. qemu-s390x gives a SIGBUS address with its two
    // 32-bit halves swapped, so the view's guard cannot know its own page
    // there. The armel program (ARMv5, with no compare-and-swap of its own)
    // stores through the kernel's compare-and-swap helper, which qemu-arm
    // runs outside the emulated processor: a SIGBUS inside it ends qemu on
    // its own assertion.
    const std::string runner = KvondRunner() != nullptr ? KvondRunner() : "";
    if (runner.ends_with("qemu-s390x")) GTEST_SKIP() << "qemu-s390x mangles a SIGBUS address";
    if (runner.ends_with("qemu-arm") && SoftFloatArm(KvondPath()))
        GTEST_SKIP() << "qemu-arm fails a SIGBUS in the kernel's helper";
    constexpr long long HEAD = 10 * MIB;
    std::vector<long long> at;
    for (long long k = 0; k < 64; ++k) at.push_back(HEAD + MIB + k * 192 * 1024 + 1500);
    for (const int cpus : {1, 0}) {
        LoopExt4 fs(32);
        if (!fs.Mounted()) GTEST_SKIP() << "no loop mount (not root, or no loop device)";
        const std::string file = fs.Dir().Path() + "/sparse";
        WriteSparse(file, 24 * MIB, at, HEAD);
        // Root may take every block: none is kept back.
        const int fd = open((fs.Dir().Path() + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(1024, 'x');
        while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        }
        fsync(fd);
        close(fd);

        RunOptions opt;
        opt.nCpus = cpus;
        const RunResult r = RunKvond({file, "secret", "/w"}, opt);
        EXPECT_EQ(r.status, 0) << cpus;
        EXPECT_EQ(r.out, Report(file, "secret", Bytes(at), true)) << cpus;
        const std::string after = ReadFile(file);
        ASSERT_EQ(after.size(), static_cast<std::size_t>(24 * MIB));
        std::string want(24 * MIB, '\0');
        want.replace(0, HEAD, std::string(HEAD, '.'));
        for (const long long p : at) want.replace(static_cast<std::size_t>(p), 6, "******");
        EXPECT_TRUE(after == want) << cpus;
    }
}

} // namespace
