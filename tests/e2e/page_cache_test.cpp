// A file larger than the page cache can hold for the run, here a memory
// control group of 256 MiB and a file of 512 MiB: a search leaves none of
// the file cached that it brought in, and a file that was cached stays so,
// on one CPU and with threads: dropped behind the reads, and where the
// system does not tell what it caches (the shim refuses to map the file for
// reading), by the kernel on each read. Making the group
// takes root; where there is none, or the file's own file system keeps its
// bytes in the cache (tmpfs), the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "run_kvond.h"

namespace {

constexpr long long MIB = 1 << 20;

// A memory control group of its own under the test's, limited to nBytes,
// removed by the destructor; Procs() is empty where none could be made.
class MemoryGroup {
  public:
    explicit MemoryGroup(long long nBytes) {
        std::ifstream in("/proc/self/cgroup");
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t a = line.find(':'), b = line.find(':', a + 1);
            const std::string controllers = line.substr(a + 1, b - a - 1);
            const std::string path = line.substr(b + 1);
            std::string dir, limit;
            if (("," + controllers + ",").find(",memory,") != std::string::npos) {
                dir = "/sys/fs/cgroup/memory" + path;
                limit = "memory.limit_in_bytes";
            } else if (controllers.empty() &&
                       access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0) {
                dir = "/sys/fs/cgroup" + path;
                limit = "memory.max";
            } else {
                continue;
            }
            const std::string mine = dir + "/kvond-test-" + std::to_string(getpid());
            if (mkdir(mine.c_str(), 0755) != 0) continue;
            std::ofstream(mine + "/" + limit) << nBytes;
            std::ifstream check(mine + "/" + limit);
            long long got = 0;
            if (check >> got && got == nBytes) {
                m_sDir = mine;
                return;
            }
            rmdir(mine.c_str());
        }
    }
    ~MemoryGroup() {
        if (!m_sDir.empty()) rmdir(m_sDir.c_str());
    }
    std::string Procs() const { return m_sDir.empty() ? "" : m_sDir + "/cgroup.procs"; }

  private:
    std::string m_sDir;
};

// Which of the file's pages the page cache holds, a byte a page.
std::vector<unsigned char> CachedMap(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t n = static_cast<std::size_t>(st.st_size);
    void* p = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    std::vector<unsigned char> in((n + page - 1) / page);
    if (p == MAP_FAILED || mincore(p, n, in.data()) != 0) return {};
    munmap(p, n);
    for (unsigned char& c : in) c &= 1;
    return in;
}

// The share of the file's pages in the page cache, 0 to 1.
double Cached(const std::string& path) {
    const std::vector<unsigned char> in = CachedMap(path);
    if (in.empty()) return -1;
    std::size_t nIn = 0;
    for (const unsigned char c : in) nIn += c;
    return static_cast<double>(nIn) / static_cast<double>(in.size());
}

// The pages cached in was that are not in now: how many, and their ranges
// of page numbers.
struct LostPages {
    std::size_t nPages = 0;
    std::string sRanges;
};
LostPages Lost(const std::vector<unsigned char>& was, const std::vector<unsigned char>& now) {
    LostPages lost;
    for (std::size_t k = 0; k < was.size() && k < now.size(); ++k) {
        if (!was[k] || now[k]) continue;
        std::size_t e = k;
        while (e + 1 < was.size() && e + 1 < now.size() && was[e + 1] && !now[e + 1]) ++e;
        lost.nPages += e - k + 1;
        lost.sRanges += " " + std::to_string(k) + "-" + std::to_string(e);
        k = e;
    }
    return lost;
}

// Whether dir is on a tmpfs.
bool OnTmpfs(const TempDir& dir) {
    struct statfs fs {};
    return statfs(dir.Path().c_str(), &fs) == 0 && fs.f_type == 0x01021994;
}

// Drops the file's pages, again while a few stay (a page another reader
// still holds is not dropped at once).
void Evict(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    fdatasync(fd);
    close(fd);
    for (int k = 0; k < 20; ++k) {
        const int again = open(path.c_str(), O_RDONLY);
        posix_fadvise(again, 0, 0, POSIX_FADV_DONTNEED);
        close(again);
        if (Cached(path) == 0) return;
        usleep(10000);
    }
}

// The memory this process holds locked, from /proc/self/status.
long long LockedKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmLck:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// A file's pages brought in and locked in the cache for as long as it
// lives, as by another process that maps it.
class Pinned {
  public:
    explicit Pinned(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) return;
        m_n = static_cast<std::size_t>(st.st_size);
        void* p = mmap(nullptr, m_n, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) return;
        m_p = p;
        m_bHeld = mlock(m_p, m_n) == 0 && LockedKiB() * 1024 >= static_cast<long long>(m_n);
    }
    ~Pinned() {
        if (m_p != nullptr) munmap(m_p, m_n);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    bool Held() const { return m_bHeld; }

  private:
    void* m_p = nullptr;
    std::size_t m_n = 0;
    bool m_bHeld = false;
};

// Each test runs kvond in a memory control group of 256 MiB of its own, on
// files in a folder of a file system whose pages are not its storage (not
// tmpfs); where there is neither, the test is skipped.
class PageCache : public ::testing::Test {
  protected:
    void SetUp() override {
        NATIVE_ONLY();
        if (group.Procs().empty()) GTEST_SKIP() << "no memory control group of our own (not root?)";
        if (OnTmpfs(dir)) GTEST_SKIP() << "the files are on tmpfs, whose pages are their storage";
    }

    const MemoryGroup group{256 * MIB};
    TempDir dir;
};

void ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
}

TEST_F(PageCache, LeftAsFoundByAFileLargerThanTheGroup) {
    std::string bytes(512 * MIB, '.');
    std::vector<std::int64_t> at;
    for (std::size_t p = 1000; p + 6 < bytes.size(); p += 37 * MIB) {
        bytes.replace(p, 6, "secret");
        at.push_back(static_cast<std::int64_t>(p + 1));
    }
    const std::string file = dir.Write("big", bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    Evict(file);
    if (Cached(file) > 0.01) GTEST_SKIP() << "this file system keeps the file cached";
    for (const bool bKernelDrops : {false, true}) {
        for (const int cpus : {1, 0}) {
            const std::string where =
                std::string(bKernelDrops ? "dropped by the kernel" : "dropped behind") + ", cpus " +
                std::to_string(cpus);
            RunOptions opt;
            opt.nCpus = cpus;
            opt.sCgroupProcs = group.Procs();
            opt.sPreload = ShimPath();
            if (bKernelDrops) opt.env = {"KVT_REFUSE_READ_MAP=1"};
            Evict(file);
            RunResult r = RunKvond({file, "secret"}, opt);
            EXPECT_EQ(r.out, Report(file, "secret", at)) << where;
            EXPECT_LE(Cached(file), 0.05) << where << ", not cached before";
            // Cached whole by another process: it stays so. (Pages that the
            // run above left behind may keep its mark to be dropped.)
            Evict(file);
            if (!bKernelDrops) {
                // The other process holds the pages, so that no reclaim on a
                // busy machine takes any before the run looks at them: the
                // run asks the kernel to drop none of them. Where they cannot
                // be held (a sanitizer's mlock does nothing), the check
                // below, of what was lost, stands in.
                const Pinned pinned(file);
                if (pinned.Held()) {
                    dir.Write("drops.log", "");
                    RunOptions logged = opt;
                    logged.env.push_back("KVT_LOG_DROPS=" + dir.Path() + "/drops.log");
                    r = RunKvond({file, "secret", "/q"}, logged);
                    EXPECT_EQ(r.status, 0) << where;
                    EXPECT_EQ(ReadFile(dir.Path() + "/drops.log"), "") << where;
                    continue;
                }
            }
            ReadAll(file);
            const std::vector<unsigned char> before = CachedMap(file);
            r = RunKvond({file, "secret", "/q"}, opt);
            EXPECT_EQ(r.status, 0) << where;
            // A loaded machine's reclaim may take a few pages meanwhile
            // (seen under the whole suite in parallel: 16 KiB twice, 2 MiB
            // once, 8 MiB, of 512 MiB); a run that dropped what it found
            // cached drops it all.
            const LostPages lost = Lost(before, CachedMap(file));
            EXPECT_LE(lost.nPages, before.size() / 100)
                << where << ", cached before: pages lost" << lost.sRanges;
        }
    }
    // A system that neither tells what it caches nor drops it: the reads go
    // on as usual, and so does the report.
    RunOptions opt;
    opt.sCgroupProcs = group.Procs();
    opt.sPreload = ShimPath();
    opt.env = {"KVT_REFUSE_READ_MAP=1", "KVT_NO_DONTCACHE=1"};
    Evict(file);
    EXPECT_EQ(RunKvond({file, "secret"}, opt).out, Report(file, "secret", at));
}

// The readahead window of the device that holds path, in bytes, from its
// read_ahead_kb; -1 where none says.
long long ReadaheadWindow(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    for (const std::string& kb : {"/sys/dev/block/" + dev + "/queue/read_ahead_kb",
                                  "/sys/dev/block/" + dev + "/../queue/read_ahead_kb"}) {
        std::ifstream in(kb);
        long long n = -1;
        if (in >> n) return n << 10;
    }
    return -1;
}

// The share of the nBytes of path at lAt that the page cache holds.
double CachedIn(const std::string& path, long long lAt, long long nBytes) {
    const std::vector<unsigned char> in = CachedMap(path);
    const long page = sysconf(_SC_PAGESIZE);
    std::size_t nIn = 0, n = 0;
    for (long long k = lAt / page;
         k < (lAt + nBytes) / page && k < static_cast<long long>(in.size()); ++k, ++n)
        nIn += in[static_cast<std::size_t>(k)];
    return n > 0 ? static_cast<double>(nIn) / static_cast<double>(n) : -1;
}

// A file larger than the group, not cached: another reader brings in 8 MiB
// of it ahead of the search, further than the kernel's readahead reaches
// but nearer than a look at the cache taken long before; its pages stay,
// and the search's go. With /w and an occurrence in the last read of every
// 2 MiB, which the drop behind the reads reaches first: each is masked
// before its page goes, so no page is read from the device twice, and the
// masked pages go too once they are written.
TEST_F(PageCache, OnlyTheSearchsOwnPagesDropped) {
    const long long window = ReadaheadWindow(dir.Path());
    if (window < 0 || window > 16 * MIB) GTEST_SKIP() << "the device's readahead reaches too far";
    std::string bytes(512 * MIB, '.');
    std::vector<std::int64_t> at;
    for (long long p = 2 * MIB - 100000; p + 6 < static_cast<long long>(bytes.size());
         p += 2 * MIB) {
        bytes.replace(static_cast<std::size_t>(p), 6, "secret");
        at.push_back(p + 1);
    }
    const std::string file = dir.Write("big", bytes);
    Evict(file);
    if (Cached(file) > 0.01) GTEST_SKIP() << "this file system keeps the file cached";
    const std::string log = dir.Path() + "/io.log";
    for (const bool mask : {false, true}) {
        const std::string where = mask ? "/w" : "search";
        dir.Write("big", bytes);
        Evict(file);
        dir.Write("io.log", "");
        RunOptions opt;
        opt.sCgroupProcs = group.Procs();
        opt.sPreload = ShimPath();
        // After the 400th read of 256 KiB, at 100 MiB, 48 MiB ahead.
        const long long lOther = 400 * 256 * 1024 + 48 * MIB;
        opt.env = {"KVT_READ_AHEAD_OF=400:" + std::to_string(48 * MIB) + ":" +
                       std::to_string(8 * MIB),
                   "KVT_LOG_IO=" + log};
        std::vector<std::string> args = {file, "secret", "/q"};
        if (mask) args.push_back("/w");
        const RunResult r = RunKvond(args, opt);
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_GE(CachedIn(file, lOther, 8 * MIB), 0.95) << where;
        // The other reader's, with what its own readahead brought in.
        EXPECT_LE(Cached(file) * 512 * MIB, 8 * MIB + 2 * window + 4 * MIB) << where;
        // What the device read for the run: the file once, and the other
        // reader's 8 MiB again where they were read before the run's pages.
        const std::string io = ReadFile(log);
        if (io.empty()) continue; // the system keeps no count
        EXPECT_LE(std::stoll(io), 520 * MIB) << where;
    }
}

// Another process's working set, read twice inside the same group, then a
// search of a file that fits the group by itself but not beside the working
// set, not cached yet, with every CPU: the working set stays cached, as
// with one reader.
TEST_F(PageCache, WorkingSetKeptBesideAFileThatFits) {
    const std::string working = dir.Write("working", std::string(128 * MIB, 'w'));
    std::string bytes(192 * MIB, '.');
    bytes.replace(100, 6, "secret");
    const std::string file = dir.Write("file", bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    for (int round = 0; round < 3; ++round) {
        Evict(working);
        Evict(file);
        RunOptions reader;
        reader.sProgram = "/bin/dd";
        reader.sCgroupProcs = group.Procs();
        for (int k = 0; k < 2; ++k)
            RunKvond({"if=" + working, "of=/dev/null", "bs=1M", "status=none"}, reader);
        if (Cached(working) < 0.99) GTEST_SKIP() << "the working set is not kept even alone";
        RunOptions opt;
        opt.sCgroupProcs = group.Procs();
        const RunResult r = RunKvond({file, "secret"}, opt);
        EXPECT_EQ(r.out, Report(file, "secret", {101})) << round;
        EXPECT_GE(Cached(working), 0.95) << round;
    }
}

} // namespace
