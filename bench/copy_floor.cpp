// The copy floor: the time the kernel takes to copy a file into memory with
// T threads, each reading 256 KiB blocks into a buffer of its own, as the
// threaded scan does, with nothing searched.   copy_floor FILE THREADS
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_floor FILE THREADS\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    const long nThreads = std::max(1L, std::atol(argv[2]));
    constexpr std::size_t BLOCK = 256 * 1024;
    const std::size_t nBlocks = (static_cast<std::size_t>(st.st_size) + BLOCK - 1) / BLOCK;
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long> sum{0}; // keeps the copies from being skipped
    std::vector<std::thread> threads;
    for (long t = 0; t < nThreads; ++t) {
        threads.emplace_back([&] {
            void* buf = std::aligned_alloc(4096, BLOCK);
            for (std::size_t k; (k = next++) < nBlocks;) {
                const ssize_t got = pread(fd, buf, BLOCK, static_cast<off_t>(k * BLOCK));
                if (got > 0) sum += static_cast<unsigned char*>(buf)[got - 1];
            }
            std::free(buf);
        });
    }
    for (std::thread& t : threads) t.join();
    return sum.load() == 1 ? 3 : 0;
}
