#include "scan/pair_filter.h"

#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline bool PairAt(const Finder& f, const unsigned char* hay, std::size_t k) {
    return (hay[k + f.nOff1] | f.cOr1) == f.cVal1 && (hay[k + f.nOff2] | f.cOr2) == f.cVal2 &&
           (hay[k + f.nOff3] | f.cOr3) == f.cVal3;
}

// A hit of the pair is a candidate for a long string; a short string is
// compared whole here, which saves a return and a verify per false hit.
inline bool Accept(const Finder& f, const unsigned char* hay, std::size_t k) {
    if (!f.bShort) return true;
    const unsigned char* p = hay + k;
    for (std::size_t i = 0; i < f.nLen; ++i)
        if ((p[i] | f.aOr[i]) != f.aVal[i]) return false;
    return true;
}

// The first accepted start among the hits in mask (bit b: start k + b), or
// FIND_NONE.
inline std::size_t FirstAccepted(const Finder& f, const unsigned char* hay, std::size_t k,
                                 unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = k + static_cast<std::size_t>(std::countr_zero(mask));
        if (Accept(f, hay, at)) return at;
    }
    return FIND_NONE;
}

} // namespace

std::size_t PairFilterScalar(const Finder& f, const unsigned char* hay, std::size_t from,
                             std::size_t end) {
    for (std::size_t k = from; k < end; ++k)
        if (PairAt(f, hay, k) && Accept(f, hay, k)) return k;
    return end;
}

#if defined(__x86_64__)

std::size_t PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    const __m128i or1 = _mm_set1_epi8(static_cast<char>(f.cOr1));
    const __m128i val1 = _mm_set1_epi8(static_cast<char>(f.cVal1));
    const __m128i or2 = _mm_set1_epi8(static_cast<char>(f.cOr2));
    const __m128i val2 = _mm_set1_epi8(static_cast<char>(f.cVal2));
    const __m128i or3 = _mm_set1_epi8(static_cast<char>(f.cOr3));
    const __m128i val3 = _mm_set1_epi8(static_cast<char>(f.cVal3));
    const unsigned char* first = hay + f.nOff1;
    const unsigned char* second = hay + f.nOff2;
    const unsigned char* third = hay + f.nOff3;
    std::size_t k = from;
    for (; k + 16 <= end; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + k));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, or1), val1),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, or2), val2));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(third + k));
            mask &= static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(c, or3), val3)));
            const std::size_t at = FirstAccepted(f, hay, k, mask);
            if (at != FIND_NONE) return at;
        }
    }
    return PairFilterScalar(f, hay, k, end);
}

namespace {

struct PairVectors {
    __m256i or1, val1, or2, val2, or3, val3;
};

__attribute__((target("avx2"))) inline __m256i
Hits256(const PairVectors& v, const unsigned char* first, const unsigned char* second) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, v.or1), v.val1),
                            _mm256_cmpeq_epi8(_mm256_or_si256(b, v.or2), v.val2));
}

// The hits of the pair in mask that the third byte confirms.
__attribute__((target("avx2"))) inline unsigned Third256(const PairVectors& v, unsigned mask,
                                                         const unsigned char* third) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(third));
    return mask & static_cast<unsigned>(
                      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(c, v.or3), v.val3)));
}

} // namespace

__attribute__((target("avx2"))) std::size_t
PairFilterAvx2(const Finder& f, const unsigned char* hay, std::size_t from, std::size_t end) {
    const PairVectors v{
        _mm256_set1_epi8(static_cast<char>(f.cOr1)), _mm256_set1_epi8(static_cast<char>(f.cVal1)),
        _mm256_set1_epi8(static_cast<char>(f.cOr2)), _mm256_set1_epi8(static_cast<char>(f.cVal2)),
        _mm256_set1_epi8(static_cast<char>(f.cOr3)), _mm256_set1_epi8(static_cast<char>(f.cVal3))};
    const unsigned char* first = hay + f.nOff1;
    const unsigned char* second = hay + f.nOff2;
    const unsigned char* third = hay + f.nOff3;
    std::size_t k = from;
    // Two vectors a step: one test of the combined hits per 64 starts.
    for (; k + 64 <= end; k += 64) {
        const __m256i h0 = Hits256(v, first + k, second + k);
        const __m256i h1 = Hits256(v, first + k + 32, second + k + 32);
        const __m256i any = _mm256_or_si256(h0, h1);
        if (_mm256_testz_si256(any, any)) continue;
        const unsigned m0 = static_cast<unsigned>(_mm256_movemask_epi8(h0));
        std::size_t at = m0 != 0 ? FirstAccepted(f, hay, k, Third256(v, m0, third + k)) : FIND_NONE;
        if (at != FIND_NONE) return at;
        const unsigned m1 = static_cast<unsigned>(_mm256_movemask_epi8(h1));
        at = m1 != 0 ? FirstAccepted(f, hay, k + 32, Third256(v, m1, third + k + 32)) : FIND_NONE;
        if (at != FIND_NONE) return at;
    }
    for (; k + 32 <= end; k += 32) {
        const unsigned m =
            static_cast<unsigned>(_mm256_movemask_epi8(Hits256(v, first + k, second + k)));
        const std::size_t at =
            m != 0 ? FirstAccepted(f, hay, k, Third256(v, m, third + k)) : FIND_NONE;
        if (at != FIND_NONE) return at;
    }
    return PairFilterScalar(f, hay, k, end);
}

bool HaveAvx2() {
    return __builtin_cpu_supports("avx2");
}

PairFilter BestPairFilter() {
    return HaveAvx2() ? PairFilterAvx2 : PairFilterSse2;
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
PairFilter BestPairFilter() {
    return PairFilterScalar;
}

#endif
