// The copy floor: the time the kernel takes to copy a file into memory with
// T threads, each reading 256 KiB blocks into a buffer of its own, as the
// threaded scan does, with nothing searched.
//
// With "map", the memory floor instead: one mapping of the file for the
// whole run, which the threads take 2 MiB blocks of in turn, each block's
// pages brought in at once (MADV_POPULATE_READ, where the system has it) and
// every byte of it read once: what threads searching the page cache in
// place could reach at best.
//
//   copy_floor FILE THREADS [map]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/thread.h"

namespace {

constexpr std::size_t BLOCK = 256 * 1024;
constexpr std::size_t MAPPED_BLOCK = 2 << 20;

// Every byte of [p, p + n) read once, eight at a time.
unsigned long ReadEvery(const unsigned char* p, std::size_t n) {
    unsigned long acc = 0;
    for (std::size_t i = 0; i + sizeof acc <= n; i += sizeof acc) {
        unsigned long w;
        std::memcpy(&w, p + i, sizeof w);
        acc |= w;
    }
    return acc;
}

} // namespace

int main(int argc, char** argv) {
    const bool bMap = argc == 4 && std::strcmp(argv[3], "map") == 0;
    if (argc != 3 && !bMap) {
        std::fprintf(stderr, "usage: copy_floor FILE THREADS [map]\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    const long nThreads = std::max(1L, std::atol(argv[2]));
    const std::size_t nUnit = bMap ? MAPPED_BLOCK : BLOCK;
    const auto lSize = static_cast<std::size_t>(st.st_size);
    const std::size_t nUnits = (lSize + nUnit - 1) / nUnit;
    unsigned char* pFile = nullptr;
    if (bMap) {
        void* p = mmap(nullptr, lSize, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return 1;
        pFile = static_cast<unsigned char*>(p);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long> sum{0}; // keeps the copies and reads from being skipped
    // The threads begin once all are started, as kvond's do: a thread that
    // the system runs first on its starter's processor would hold up the
    // start of the rest.
    CStartGate started;
    std::vector<std::thread> threads;
    for (long t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            started.Wait();
            void* buf = bMap ? nullptr : std::aligned_alloc(4096, BLOCK);
            for (std::size_t k; (k = next++) < nUnits;) {
                const std::size_t lAt = k * nUnit;
                if (!bMap) {
                    const ssize_t got = pread(fd, buf, BLOCK, static_cast<off_t>(lAt));
                    if (got > 0) sum += static_cast<unsigned char*>(buf)[got - 1];
                    continue;
                }
                const std::size_t n = std::min(nUnit, lSize - lAt);
#ifdef MADV_POPULATE_READ
                madvise(pFile + lAt, n, MADV_POPULATE_READ);
#endif
                sum |= ReadEvery(pFile + lAt, n);
            }
            std::free(buf);
        });
    }
    started.Open();
    for (std::thread& t : threads) t.join();
    if (pFile != nullptr) munmap(pFile, lSize);
    return sum.load() == 1 ? 3 : 0;
}
