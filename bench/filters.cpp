// The filter kernels side by side: each one this processor runs searches
// the same file, read into memory once, for the same strings, through the
// finder, the kernel forced in place of the one the program would choose.
// Prints the best of five passes in ms.   filters FILE STRING...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/finder.h"
#include "scan/pair_filter.h"

namespace {

std::string ReadAll(const char* path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        char buf[1 << 16];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
        std::fclose(f);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: filters FILE STRING...\n");
        return 2;
    }
    const std::string hay = ReadAll(argv[1]);
    const auto* p = reinterpret_cast<const unsigned char*>(hay.data());
    std::printf("%-24s", "string");
    for (const NamedFilter& k : PairFiltersHere()) std::printf(" %9s", k.pszName);
    std::printf("   hits\n");
    for (int a = 2; a < argc; ++a) {
        const std::string s = argv[a];
        Finder f;
        InitFinder(f, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        TuneFinder(f, p, std::min(hay.size(), FINDER_SAMPLE));
        std::printf("%-24.24s", s.c_str());
        std::size_t hits = 0;
        for (const NamedFilter& k : PairFiltersHere()) {
            f.pfnFilter = k.pfn;
            double best = 1e30;
            for (int pass = 0; pass < 5; ++pass) {
                const auto t0 = std::chrono::steady_clock::now();
                FindState st;
                hits = 0;
                while (FindNext(f, p, hay.size(), st) != FIND_NONE) ++hits;
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - t0;
                best = std::min(best, took.count());
            }
            std::printf(" %9.1f", best);
        }
        std::printf(" %6zu\n", hits);
    }
    return 0;
}
