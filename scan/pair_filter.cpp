#include "scan/pair_filter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "scan/pair_filter_loop.h"

namespace {

// Eight starts in a 64-bit word: byte i of the word is the byte i places
// after the first start on every machine, since the word is copied from
// memory as it lies there; only which bit stands for byte i depends on the
// byte order, and the first start is found from the end that holds byte 0.
// A lane matches where it is zero: the words' misses are or-ed, and the
// zero bytes flagged only to walk them.
struct Word {
    using Vec = std::uint64_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t BYTES = 8;
    static constexpr Vec ONES = 0x0101010101010101ull;
    static constexpr Vec LOWS = 0x7f7f7f7f7f7f7f7full;
    static Vec Splat(unsigned char c) { return ONES * c; }
    static Vec Load(const unsigned char* p) {
        Vec w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static Vec Matches(Vec v, Vec o, Vec c) { return (v | o) ^ c; }
    static Vec Both(Vec a, Vec b) { return a | b; }
    static bool None(Vec h) { return Starts(h) == 0; }
    // The high bit of each byte of h that is zero, and of no other: exact,
    // with no borrow from one byte into the next.
    static Mask Starts(Vec h) { return ~(((h & LOWS) + LOWS) | h | LOWS); }
    static std::size_t First(Mask m) {
        if constexpr (std::endian::native == std::endian::little)
            return static_cast<std::size_t>(std::countr_zero(m)) / 8;
        else
            return static_cast<std::size_t>(std::countl_zero(m)) / 8;
    }
    static Mask WithoutFirst(Mask m) {
        if constexpr (std::endian::native == std::endian::little)
            return m & (m - 1);
        else
            return m & ~(Mask{1} << (63 - std::countl_zero(m)));
    }
};

} // namespace

std::size_t PairFilterScalar(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                             std::size_t end) {
    return ScalarFrom(f, hay, from, end);
}

std::size_t PairFilterWord(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return FilterOver<Word>(f, hay, from, end);
}

#if KVOND_X86
bool HaveSse2() {
    return __builtin_cpu_supports("sse2");
}

bool HaveAvx2() {
    return __builtin_cpu_supports("avx2");
}
#endif

std::vector<NamedFilter> PairFiltersHere() {
    std::vector<NamedFilter> all = {{"scalar", PairFilterScalar}, {"word", PairFilterWord}};
#if KVOND_X86
    if (HaveSse2()) all.push_back({"sse2", PairFilterSse2});
    if (HaveAvx2()) all.push_back({"avx2", PairFilterAvx2});
#endif
#if KVOND_NEON
    all.push_back({"neon", PairFilterNeon});
#endif
    return all;
}

PairFilter BestPairFilter() {
#if KVOND_X86
    if (HaveAvx2()) return PairFilterAvx2;
    if (HaveSse2()) return PairFilterSse2;
#endif
#if KVOND_NEON
    return PairFilterNeon;
#else
    return PairFilterWord;
#endif
}
