// The candidate filter: tests the string's first byte and its pair byte at
// many starts at once. SSE2 is always there on x86-64; AVX2 is taken when the
// processor has it. The scalar form serves other targets and the tests.
#include "scan/finder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline bool PairAt(const Finder& f, const unsigned char* hay, std::size_t k) {
    return (hay[k] | f.cOr1) == f.cVal1 && (hay[k + f.nPair] | f.cOr2) == f.cVal2;
}

} // namespace

std::size_t PairFilterScalar(const Finder& f, const unsigned char* hay, std::size_t from,
                             std::size_t end) {
    for (std::size_t k = from; k < end; ++k)
        if (PairAt(f, hay, k)) return k;
    return end;
}

#if defined(__x86_64__)

std::size_t PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    const __m128i or1 = _mm_set1_epi8(static_cast<char>(f.cOr1));
    const __m128i val1 = _mm_set1_epi8(static_cast<char>(f.cVal1));
    const __m128i or2 = _mm_set1_epi8(static_cast<char>(f.cOr2));
    const __m128i val2 = _mm_set1_epi8(static_cast<char>(f.cVal2));
    const unsigned char* second = hay + f.nPair;
    std::size_t k = from;
    for (; k + 16 <= end; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or1), val1),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, or2), val2));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return PairFilterScalar(f, hay, k, end);
}

namespace {

struct PairVectors {
    __m256i or1, val1, or2, val2;
};

__attribute__((target("avx2"))) inline __m256i
Hits256(const PairVectors& v, const unsigned char* first, const unsigned char* second) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, v.or1), v.val1),
                            _mm256_cmpeq_epi8(_mm256_or_si256(b, v.or2), v.val2));
}

} // namespace

__attribute__((target("avx2"))) std::size_t
PairFilterAvx2(const Finder& f, const unsigned char* hay, std::size_t from, std::size_t end) {
    const PairVectors v{
        _mm256_set1_epi8(static_cast<char>(f.cOr1)), _mm256_set1_epi8(static_cast<char>(f.cVal1)),
        _mm256_set1_epi8(static_cast<char>(f.cOr2)), _mm256_set1_epi8(static_cast<char>(f.cVal2))};
    const unsigned char* second = hay + f.nPair;
    std::size_t k = from;
    // Two vectors a step: one test of the combined hits per 64 starts.
    for (; k + 64 <= end; k += 64) {
        const __m256i h0 = Hits256(v, hay + k, second + k);
        const __m256i h1 = Hits256(v, hay + k + 32, second + k + 32);
        if (!_mm256_testz_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h0, h1))) {
            const unsigned m0 = static_cast<unsigned>(_mm256_movemask_epi8(h0));
            if (m0 != 0) return k + static_cast<std::size_t>(__builtin_ctz(m0));
            const unsigned m1 = static_cast<unsigned>(_mm256_movemask_epi8(h1));
            return k + 32 + static_cast<std::size_t>(__builtin_ctz(m1));
        }
    }
    for (; k + 32 <= end; k += 32) {
        const unsigned m =
            static_cast<unsigned>(_mm256_movemask_epi8(Hits256(v, hay + k, second + k)));
        if (m != 0) return k + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return PairFilterScalar(f, hay, k, end);
}

bool HaveAvx2() {
    return __builtin_cpu_supports("avx2");
}

#else

std::size_t PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return PairFilterScalar(f, hay, from, end);
}
std::size_t PairFilterAvx2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return PairFilterScalar(f, hay, from, end);
}
bool HaveAvx2() {
    return false;
}

#endif
