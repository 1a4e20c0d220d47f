// SSE2: 16 starts a vector. Built with SSE2 enabled, which a 32-bit x86 may
// lack; it runs only where the processor says it has it.
#include <emmintrin.h>

#include "scan/pair_filter.h"
#include "scan/pair_filter_loop.h"

namespace {

struct Sse2 {
    using Vec = __m128i;
    using Mask = unsigned;
    static constexpr std::size_t BYTES = 16;
    static Vec Splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static Vec Load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Vec Matches(Vec v, Vec o, Vec c) { return _mm_cmpeq_epi8(_mm_or_si128(v, o), c); }
    static Vec Both(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static bool None(Vec h) { return _mm_movemask_epi8(h) == 0; }
    static Mask Starts(Vec h) { return static_cast<Mask>(_mm_movemask_epi8(h)); }
    static std::size_t First(Mask m) { return static_cast<std::size_t>(__builtin_ctz(m)); }
    static Mask WithoutFirst(Mask m) { return m & (m - 1); }
};

} // namespace

std::size_t PairFilterSse2(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return FilterOver<Sse2>(f, hay, from, end);
}
