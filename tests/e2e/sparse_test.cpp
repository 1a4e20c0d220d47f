// Sparse files: a search never gives a hole storage, whatever path it takes
// (read, mapped windows, threads), and masking writes only what an
// occurrence needs, so that it succeeds on a full file system as a write of
// the occurrence's bytes would. The file systems are mounted here, which
// takes root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mounts.h"
#include "run_kvond.h"

namespace {

constexpr long long MIB = 1 << 20;

long long BlocksOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) : -1;
}

// A file of nSize bytes that holds "secret" at each 0-based offset of at and
// nothing else: holes elsewhere.
void WriteSparse(const std::string& path, long long nSize, const std::vector<long long>& at) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, nSize), 0);
    for (const long long p : at) ASSERT_EQ(pwrite(fd, "secret", 6, p), 6);
    fsync(fd);
    close(fd);
}

std::vector<std::int64_t> Bytes(const std::vector<long long>& at) {
    std::vector<std::int64_t> out;
    for (const long long p : at) out.push_back(p + 1);
    return out;
}

// Data around 2 MiB boundaries and in the middle, holes everywhere else, on
// a tmpfs with and without large pages: neither a search nor a masking run,
// on one CPU (mapped windows) or threaded, adds a block.
TEST(Sparse, SearchGivesNoHoleStorage) {
    const std::vector<long long> at = {5, 2 * MIB - 3, 100 * MIB + 4096, 255 * MIB + 17};
    for (const char* huge : {"always", "never"}) {
        Tmpfs fs(huge);
        if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs of our own (not root)";
        const std::string file = fs.Dir().Path() + "/sparse";
        for (const int cpus : {1, 0}) {
            for (const bool mask : {false, true}) {
                WriteSparse(file, 256 * MIB, at);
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

// An ext4 of 1 KiB blocks, full: an occurrence's page also spans blocks that
// are holes, which a store through a mapping would have to be given, while a
// write of the occurrence's bytes needs none. Every occurrence is masked, on
// one CPU and threaded.
TEST(Sparse, FullFileSystemMasksEveryOccurrence) {
    std::vector<long long> at;
    for (long long k = 0; k < 64; ++k) at.push_back(k * 256 * 1024 + 1500);
    for (const int cpus : {1, 0}) {
        LoopExt4 fs(32);
        if (!fs.Mounted()) GTEST_SKIP() << "no loop mount (not root, or no loop device)";
        const std::string file = fs.Dir().Path() + "/sparse";
        WriteSparse(file, 16 * MIB, at);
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
        ASSERT_EQ(after.size(), static_cast<std::size_t>(16 * MIB));
        std::string want(16 * MIB, '\0');
        for (const long long p : at) want.replace(static_cast<std::size_t>(p), 6, "******");
        EXPECT_TRUE(after == want) << cpus;
    }
}

} // namespace
