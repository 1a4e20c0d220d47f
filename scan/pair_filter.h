// The filter kernels: test the finder's three bytes at many starts at once.
// Every machine has the scalar kernel and the word one (eight starts in a
// 64-bit word); x86 adds SSE2 and AVX2, chosen at run time, and
// little-endian 64-bit ARM NEON. The model tests hold each one that runs
// here against the scalar.
// The vector kernels share one loop (pair_filter_loop.h), each in a file of
// its own built for its instruction set.
#pragma once

#include <cstddef>
#include <vector>

#include "scan/filter_bytes.h"

std::size_t PairFilterScalar(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                             std::size_t end);
std::size_t PairFilterWord(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
#if defined(__x86_64__) || defined(__i386__)
#define KVOND_X86 1
std::size_t PairFilterSse2(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
std::size_t PairFilterAvx2(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
bool HaveSse2();
bool HaveAvx2();
#endif
// The NEON kernel walks its lanes in little-endian order: a big-endian
// arm64 takes the word kernel.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KVOND_NEON 1
std::size_t PairFilterNeon(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
#endif

struct NamedFilter {
    const char* pszName;
    PairFilter pfn;
};

// Every kernel this processor runs, the scalar one first.
std::vector<NamedFilter> PairFiltersHere();

// The fastest of them.
PairFilter BestPairFilter();
