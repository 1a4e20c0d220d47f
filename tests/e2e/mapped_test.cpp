// On one CPU a large file is searched through mapped windows where the page
// cache holds large pages, and read elsewhere: the same report and status
// either way, also when the file is cut short or a read fails during the
// scan. Each way runs on a file system of its own: an ext4, whose first
// window at least is mapped, and a tmpfs of large pages, which is only ever
// read, since a mapping's read would give a hole storage there. Mounting
// takes root.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "model.h"
#include "mounts.h"
#include "run_kvond.h"

namespace {

constexpr std::size_t MIB = 1 << 20;

// 12 MiB of text with "needle" every few thousand bytes, across window and
// page ends too.
std::string Bytes() {
    std::mt19937_64 rng(21);
    std::string bytes(12 * MIB, ' ');
    for (char& c : bytes) c = "abcdefghij .,\n"[rng() % 14];
    for (std::size_t at = 50; at + 6 < bytes.size(); at += 1000 + rng() % 7000) {
        bytes.replace(at, 6, "needle");
        if (rng() % 2) bytes[at] = 'N';
    }
    for (std::size_t k = 1; k < 3; ++k) bytes.replace(k * 4 * MIB - 3, 6, "needle");
    return bytes;
}

// With large pages every window is mapped; without, the first one alone,
// which tells that reads are faster.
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
            // Once the first window is mapped, or once the first read returns.
            opt.env = {std::string(way.huge != nullptr ? "KVT_TRUNCATE_AFTER_READ="
                                                       : "KVT_TRUNCATE_AFTER_MAP=") +
                       std::to_string(cut)};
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

} // namespace
