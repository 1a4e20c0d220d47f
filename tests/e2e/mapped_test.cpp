// On one CPU a large file is searched through mapped windows where the page
// cache holds large pages, and read elsewhere: the same report and status
// either way, also when the file is cut short or a read fails during the
// scan. Each way runs on a file system of its own: an ext4, whose windows
// are mapped where its page cache holds them in large pages, and a tmpfs of
// large pages, which is only ever read, since a mapping's read would give a
// hole storage there. Mounting takes root.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model.h"
#include "mounts.h"
#include "run_kvond.h"

namespace {

constexpr std::size_t MIB = 1 << 20;

// Text with "needle" every few thousand bytes, across window and page ends
// too.
std::string Bytes(std::size_t nSize = 12 * MIB) {
    std::mt19937_64 rng(21);
    std::string bytes(nSize, ' ');
    for (char& c : bytes) c = "abcdefghij .,\n"[rng() % 14];
    for (std::size_t at = 50; at + 6 < bytes.size(); at += 1000 + rng() % 7000) {
        bytes.replace(at, 6, "needle");
        if (rng() % 2) bytes[at] = 'N';
    }
    for (std::size_t k = 1; k < nSize / (4 * MIB); ++k) bytes.replace(k * 4 * MIB - 3, 6, "needle");
    return bytes;
}

// The ways a file is searched on one CPU.
struct Way {
    const char* huge; // a tmpfs of large pages, or nullptr: an ext4
};
const Way WAYS[] = {{nullptr}, {"always"}};

// The file system of a way, mounted for one test.
class WayFs {
  public:
    explicit WayFs(const Way& way) {
        if (way.huge != nullptr)
            m_tmpfs = std::make_unique<Tmpfs>(way.huge);
        else
            m_ext4 = std::make_unique<LoopExt4>(64);
    }
    bool Mounted() const { return m_tmpfs ? m_tmpfs->Mounted() : m_ext4->Mounted(); }
    const TempDir& Dir() const { return m_tmpfs ? m_tmpfs->Dir() : m_ext4->Dir(); }

  private:
    std::unique_ptr<Tmpfs> m_tmpfs;
    std::unique_ptr<LoopExt4> m_ext4;
};

std::string Name(const Way& way) {
    return way.huge != nullptr ? way.huge : "ext4";
}

std::vector<std::int64_t> Offsets(const std::string& bytes, bool l, bool r) {
    return ModelScan(bytes, "needle", l, r, false).offsets;
}

TEST(Mapped, SameReportEitherWay) {
    const std::string bytes = Bytes();
    for (const Way& way : WAYS) {
        WayFs fs(way);
        if (!fs.Mounted()) GTEST_SKIP() << "no file system of our own (not root)";
        const std::string file = fs.Dir().Write("f", bytes);
        RunOptions one;
        one.nCpus = 1;
        for (const char* sw : {"/l", "/r", "/q"}) {
            const RunResult r = RunKvond({file, "needle", sw}, one);
            const std::string want =
                sw[1] == 'q' ? ""
                             : Report(file, "needle", Offsets(bytes, sw[1] == 'l', sw[1] == 'r'));
            EXPECT_EQ(r.status, 0) << Name(way) << sw;
            EXPECT_TRUE(r.out == want) << Name(way) << sw;
        }
        EXPECT_TRUE(ReadFile(file) == bytes);
    }
}

// Cut short once the first window is mapped or read, inside it or past it: the
// report is that of the file as it was left, whichever way it is read, and
// the file stays as it was cut.
TEST(Mapped, ShortenedDuringTheScan) {
    const std::string bytes = Bytes();
    for (const Way& way : WAYS) {
        WayFs fs(way);
        if (!fs.Mounted()) GTEST_SKIP() << "no file system of our own (not root)";
        for (const std::size_t cut : {3 * MIB + 5, 6 * MIB + 4096, 9 * MIB - 1}) {
            const std::string file = fs.Dir().Write("f", bytes);
            RunOptions opt;
            opt.nCpus = 1;
            opt.sPreload = ShimPath();
            // Once the first window is mapped, or once the first read
            // returns: tmpfs is never mapped, nor is any file by a build
            // whose headers do not name MADV_POPULATE_READ.
            opt.env = {"KVT_TRUNCATE_AFTER_MAP=" + std::to_string(cut),
                       "KVT_TRUNCATE_AFTER_READ=" + std::to_string(cut)};
            const RunResult r = RunKvond({file, "needle", "/r"}, opt);
            const std::string left = bytes.substr(0, cut);
            EXPECT_EQ(r.status, 0) << Name(way) << " " << cut;
            EXPECT_TRUE(r.out == Report(file, "needle", Offsets(left, false, true)))
                << Name(way) << " " << cut;
            EXPECT_TRUE(ReadFile(file) == left) << Name(way) << " " << cut;
        }
    }
}

// A read that fails in the middle of the file: the run ends abnormally with
// the full blocks of the report of the starts before the failing read.
TEST(Mapped, ReadErrorDuringTheScan) {
    const std::string bytes = Bytes();
    constexpr std::size_t CHUNK = 256 * 1024;
    const std::size_t bad = 5 * MIB + 1000;
    std::vector<std::int64_t> before;
    for (const std::int64_t b : Offsets(bytes, false, false))
        if (static_cast<std::size_t>(b - 1) + 6 + 1 <= bad / CHUNK * CHUNK) before.push_back(b);
    for (const Way& way : WAYS) {
        WayFs fs(way);
        if (!fs.Mounted()) GTEST_SKIP() << "no file system of our own (not root)";
        const std::string file = fs.Dir().Write("f", bytes);
        std::string report = Banner(file, "needle") + FoundLines("needle", before, false);
        report.resize(report.size() / 512 * 512);
        RunOptions opt;
        opt.nCpus = 1;
        opt.sPreload = ShimPath();
        opt.env = {"KVT_FAIL_READ_AT=" + std::to_string(bad)};
        const RunResult r = RunKvond({file, "needle"}, opt);
        EXPECT_EQ(r.status, 3) << Name(way);
        EXPECT_EQ(r.err, "\r\nabnormal program termination\r\n");
        EXPECT_TRUE(r.out == report) << Name(way) << ": " << r.out.size() << " " << report.size();
    }
}

constexpr std::size_t WINDOW = 4 * MIB;

// The kB of a mapping at p that the process maps in pages of 2 MiB.
long PmdMappedKb(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool bOurs = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') bOurs = from <= at && at < to;
        if (bOurs && line.rfind("FilePmdMapped:", 0) == 0) return std::stol(line.substr(14));
    }
    return 0;
}

// Leaves the windows of the file numbered in large cached in pages of
// 2 MiB, as a mapping that asks for them brings them in, and the others in
// small pages, as short reads without readahead bring them in; the small
// ones first, so that the large pages' readahead stops at them. Returns
// the windows that the page cache did give large pages.
std::vector<std::size_t> CacheInPages(const std::string& file, std::size_t nSize,
                                      const std::vector<std::size_t>& large) {
    std::vector<std::size_t> given;
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0 ||
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) != 0)
        return given;
    std::string piece(64 * 1024, '\0');
    for (std::size_t k = 0; k < nSize / WINDOW; ++k) {
        if (std::find(large.begin(), large.end(), k) != large.end()) continue;
        for (std::size_t at = k * WINDOW; at < (k + 1) * WINDOW; at += piece.size())
            if (pread(fd, piece.data(), piece.size(), static_cast<off_t>(at)) <= 0) return given;
    }
    // Another descriptor, whose readahead is the system's own.
    const int other = open(file.c_str(), O_RDONLY);
    for (const std::size_t k : large) {
        void* p =
            mmap(nullptr, WINDOW, PROT_READ, MAP_SHARED, other, static_cast<off_t>(k * WINDOW));
        if (p == MAP_FAILED) continue;
        if (madvise(p, WINDOW, MADV_HUGEPAGE) == 0) {
            const auto* bytes = static_cast<const volatile unsigned char*>(p);
            (void)bytes[0];
            (void)bytes[2 * MIB];
            if (PmdMappedKb(p) == static_cast<long>(WINDOW / 1024)) given.push_back(k);
        }
        munmap(p, WINDOW);
    }
    if (other >= 0) close(other);
    close(fd);
    return given;
}

// The bytes of each window that the logged reads ("offset size" a line)
// took.
std::vector<std::size_t> ReadPerWindow(const std::string& log, std::size_t nSize) {
    std::vector<std::size_t> per(nSize / WINDOW + 1, 0);
    std::istringstream lines(log);
    for (long long from = 0, got = 0; lines >> from >> got;)
        for (long long at = from; at < from + got; ++at)
            ++per[static_cast<std::size_t>(at) / WINDOW];
    return per;
}

// A page cache that holds some windows of a file in large pages and the
// others in small ones, as one read back after the cache let go of some of
// it: the windows of large pages are mapped and not read, every other is
// read, and the report is the same as a read's; also when the file is cut
// short while the windows of both kinds are searched.
TEST(Mapped, PagesOfBothSizes) {
#ifndef MADV_POPULATE_READ
    GTEST_SKIP() << "this build reads every window: its headers do not name MADV_POPULATE_READ";
#endif
    constexpr std::size_t SIZE = 40 * MIB;
    const std::string bytes = Bytes(SIZE);
    const std::vector<std::size_t> large = {2, 3, 5, 8};
    LoopExt4 fs(64);
    if (!fs.Mounted()) GTEST_SKIP() << "no file system of our own (not root)";
    const std::string file = fs.Dir().Write("f", bytes);
    const std::vector<std::size_t> given = CacheInPages(file, SIZE, large);
    if (given.size() < 2) GTEST_SKIP() << "no large pages in this page cache";
    RunOptions opt;
    opt.nCpus = 1;
    opt.sPreload = ShimPath();
    const std::string log = fs.Dir().Path() + "/reads";
    opt.env = {"KVT_LOG_READS=" + log};
    for (const char* sw : {"/l", "/r", "/q"}) {
        std::remove(log.c_str());
        const RunResult r = RunKvond({file, "needle", sw}, opt);
        const std::string want =
            sw[1] == 'q' ? "" : Report(file, "needle", Offsets(bytes, sw[1] == 'l', sw[1] == 'r'));
        EXPECT_EQ(r.status, 0) << sw;
        EXPECT_TRUE(r.out == want) << sw;
        const std::vector<std::size_t> per = ReadPerWindow(ReadFile(log), SIZE);
        for (std::size_t k = 0; k < SIZE / WINDOW; ++k) {
            if (std::find(given.begin(), given.end(), k) != given.end()) {
                EXPECT_EQ(per[k], 0) << sw << " window " << k;
            } else if (std::find(large.begin(), large.end(), k) == large.end()) {
                EXPECT_EQ(per[k], WINDOW) << sw << " window " << k;
            }
        }
    }
    EXPECT_TRUE(ReadFile(file) == bytes);
    // Cut once the first window is looked at: inside a window of large
    // pages, and inside one of small pages between two of large ones.
    for (const std::size_t cut : {13 * MIB + 5, 6 * MIB + 4096, 22 * MIB - 1}) {
        fs.Dir().Write("f", bytes);
        CacheInPages(file, SIZE, large);
        RunOptions cutting = opt;
        cutting.env = {"KVT_TRUNCATE_AFTER_MAP=" + std::to_string(cut)};
        const RunResult r = RunKvond({file, "needle", "/r"}, cutting);
        const std::string left = bytes.substr(0, cut);
        EXPECT_EQ(r.status, 0) << cut;
        EXPECT_TRUE(r.out == Report(file, "needle", Offsets(left, false, true))) << cut;
        EXPECT_TRUE(ReadFile(file) == left) << cut;
    }
}

} // namespace
