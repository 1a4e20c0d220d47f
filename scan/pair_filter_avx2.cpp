// AVX2: 32 starts a vector. Built with AVX2 enabled; it runs only where the
// processor says it has it.
#include <immintrin.h>

#include "scan/pair_filter.h"
#include "scan/pair_filter_loop.h"

namespace {

struct Avx2 {
    using Vec = __m256i;
    using Mask = unsigned;
    static constexpr std::size_t BYTES = 32;
    static Vec Splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    static Vec Load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Vec Matches(Vec v, Vec o, Vec c) { return _mm256_cmpeq_epi8(_mm256_or_si256(v, o), c); }
    static Vec Both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec Any(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static bool None(Vec h) { return _mm256_testz_si256(h, h) != 0; }
    static Mask Starts(Vec h) { return static_cast<Mask>(_mm256_movemask_epi8(h)); }
    static std::size_t First(Mask m) { return static_cast<std::size_t>(__builtin_ctz(m)); }
    static Mask WithoutFirst(Mask m) { return m & (m - 1); }
};

} // namespace

std::size_t PairFilterAvx2(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return FilterOver<Avx2>(f, hay, from, end);
}
