#include "scan/pair_filter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KVOND_X86 1
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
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

namespace {

// Eight starts a step in a 64-bit word: the byte at each offset of eight
// starts in a row is loaded as one word, and a start hits where all three
// of its bytes fold-match. Byte i of the word is the byte i places after
// the first start on every machine, since the word is copied from memory
// as it lies there; only which bit stands for byte i depends on the byte
// order, and the first hit is found from the end that holds byte 0.
using Word64 = std::uint64_t;
constexpr Word64 ONES = 0x0101010101010101ull;
constexpr Word64 LOWS = 0x7f7f7f7f7f7f7f7full;

inline Word64 Load64(const unsigned char* p) {
    Word64 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The high bit of each byte of v that is zero, and of no other: exact, with
// no borrow from one byte into the next.
inline Word64 ZeroBytes(Word64 v) {
    return ~(((v & LOWS) + LOWS) | v | LOWS);
}

// The place of the first byte flagged in m (m is not 0), in memory order.
inline std::size_t FirstByte(Word64 m) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(m)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(m)) / 8;
}

// m without its first flagged byte, in memory order.
inline Word64 WithoutFirst(Word64 m) {
    if constexpr (std::endian::native == std::endian::little)
        return m & (m - 1);
    else
        return m & ~(Word64{1} << (63 - std::countl_zero(m)));
}

} // namespace

std::size_t PairFilterWord(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    const Word64 or1 = ONES * f.cOr1, val1 = ONES * f.cVal1;
    const Word64 or2 = ONES * f.cOr2, val2 = ONES * f.cVal2;
    const Word64 or3 = ONES * f.cOr3, val3 = ONES * f.cVal3;
    std::size_t k = from;
    for (; k + 8 <= end; k += 8) {
        // Zero where a byte matches; a start hits where all three are zero.
        const Word64 miss = ((Load64(hay + k + f.nOff1) | or1) ^ val1) |
                            ((Load64(hay + k + f.nOff2) | or2) ^ val2) |
                            ((Load64(hay + k + f.nOff3) | or3) ^ val3);
        for (Word64 m = ZeroBytes(miss); m != 0; m = WithoutFirst(m)) {
            const std::size_t at = k + FirstByte(m);
            if (Accept(f, hay, at)) return at;
        }
    }
    return PairFilterScalar(f, hay, k, end);
}

#if KVOND_X86

// SSE2 is always there on x86-64; a 32-bit x86 may lack it, so it is asked
// for here and chosen at run time.
__attribute__((target("sse2"))) std::size_t
PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from, std::size_t end) {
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

bool HaveSse2() {
    return __builtin_cpu_supports("sse2");
}

bool HaveAvx2() {
    return __builtin_cpu_supports("avx2");
}

#endif

#if defined(__aarch64__)

namespace {

// The hits of one 16-byte compare, as the NEON shift-and-narrow leaves them:
// four bits a byte, in memory order from the lowest.
inline std::uint64_t NibbleMask(uint8x16_t eq) {
    const uint8x8_t narrow = vshrn_n_u16(vreinterpretq_u16_u8(eq), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrow), 0);
}

} // namespace

// NEON is always there on 64-bit ARM. The same shape as the other vector
// kernels: 16 starts a step, the pair compared first, the third byte only
// where it hit.
std::size_t PairFilterNeon(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    const uint8x16_t or1 = vdupq_n_u8(f.cOr1), val1 = vdupq_n_u8(f.cVal1);
    const uint8x16_t or2 = vdupq_n_u8(f.cOr2), val2 = vdupq_n_u8(f.cVal2);
    const uint8x16_t or3 = vdupq_n_u8(f.cOr3), val3 = vdupq_n_u8(f.cVal3);
    std::size_t k = from;
    for (; k + 16 <= end; k += 16) {
        const uint8x16_t a = vld1q_u8(hay + k + f.nOff1);
        const uint8x16_t b = vld1q_u8(hay + k + f.nOff2);
        const uint8x16_t hit =
            vandq_u8(vceqq_u8(vorrq_u8(a, or1), val1), vceqq_u8(vorrq_u8(b, or2), val2));
        if (vmaxvq_u8(hit) == 0) continue;
        const uint8x16_t c = vld1q_u8(hay + k + f.nOff3);
        std::uint64_t m = NibbleMask(vandq_u8(hit, vceqq_u8(vorrq_u8(c, or3), val3)));
        // The nibbles are little-endian in the lane on every 64-bit ARM this
        // runs on: the lowest stands for the first start.
        for (m &= 0x8888888888888888ull; m != 0; m &= m - 1) {
            const std::size_t at = k + static_cast<std::size_t>(std::countr_zero(m)) / 4;
            if (Accept(f, hay, at)) return at;
        }
    }
    return PairFilterScalar(f, hay, k, end);
}

#endif

std::vector<NamedFilter> PairFiltersHere() {
    std::vector<NamedFilter> all = {{"scalar", PairFilterScalar}, {"word", PairFilterWord}};
#if KVOND_X86
    if (HaveSse2()) all.push_back({"sse2", PairFilterSse2});
    if (HaveAvx2()) all.push_back({"avx2", PairFilterAvx2});
#endif
#if defined(__aarch64__)
    all.push_back({"neon", PairFilterNeon});
#endif
    return all;
}

PairFilter BestPairFilter() {
#if KVOND_X86
    if (HaveAvx2()) return PairFilterAvx2;
    if (HaveSse2()) return PairFilterSse2;
#endif
#if defined(__aarch64__)
    return PairFilterNeon;
#else
    return PairFilterWord;
#endif
}
