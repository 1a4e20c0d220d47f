// The filter loop, written once over a vector of V::BYTES starts. Each
// kernel's file gives its vector V and instantiates FilterOver<V>:
//   V::Vec, V::Mask        a vector, and a mask of starts
//   V::Splat(c), V::Load(p)
//   V::Matches(v, o, c)    the lanes where (byte | o) == c, in V's own terms
//   V::Both(a, b)          the lanes that match in a and in b
//   V::Any(a, b)           the lanes that match in a or in b (where given)
//   V::None(h)             no lane matches in h
//   V::Starts(h)           h's matching lanes as a mask, which V::First and
//                          V::WithoutFirst walk in memory order
// Only those files include this one, each built for its own instruction
// set; everything here has internal linkage, so that no copy built for one
// set is linked in place of another's.
#pragma once

#include <cstddef>

#include "scan/filter_bytes.h"

namespace {

inline bool PairAt(const FilterBytes& f, const unsigned char* hay, std::size_t k) {
    return (hay[k + f.nOff1] | f.cOr1) == f.cVal1 && (hay[k + f.nOff2] | f.cOr2) == f.cVal2 &&
           (hay[k + f.nOff3] | f.cOr3) == f.cVal3;
}

// A hit of the pair is a candidate for a long string; a short string is
// compared whole here, which saves a return and a verify per false hit.
inline bool Accept(const FilterBytes& f, const unsigned char* hay, std::size_t k) {
    if (!f.bShort) return true;
    const unsigned char* p = hay + k;
    for (std::size_t i = 0; i < f.nLen; ++i)
        if ((p[i] | f.aOr[i]) != f.aVal[i]) return false;
    return true;
}

// One start at a time: the whole filter where no vector serves, and the
// tail of a vector kernel's range.
inline std::size_t ScalarFrom(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                              std::size_t end) {
    for (std::size_t k = from; k < end; ++k)
        if (PairAt(f, hay, k) && Accept(f, hay, k)) return k;
    return end;
}

template <class V> struct PairVectors {
    typename V::Vec or1, val1, or2, val2, or3, val3;
    explicit PairVectors(const FilterBytes& f)
        : or1(V::Splat(f.cOr1)), val1(V::Splat(f.cVal1)), or2(V::Splat(f.cOr2)),
          val2(V::Splat(f.cVal2)), or3(V::Splat(f.cOr3)), val3(V::Splat(f.cVal3)) {}
};

// The pair's hits at the V::BYTES starts from k.
template <class V>
inline typename V::Vec PairHits(const PairVectors<V>& v, const FilterBytes& f,
                                const unsigned char* hay, std::size_t k) {
    return V::Both(V::Matches(V::Load(hay + k + f.nOff1), v.or1, v.val1),
                   V::Matches(V::Load(hay + k + f.nOff2), v.or2, v.val2));
}

// The first of the pair's hits from k that the third byte confirms and
// Accept takes, or FIND_NONE. The third byte is loaded only here, where the
// pair hit: a string's common pairs then seldom reach the verify step.
template <class V>
inline std::size_t Confirmed(const PairVectors<V>& v, const FilterBytes& f,
                             const unsigned char* hay, std::size_t k, typename V::Vec hits) {
    const typename V::Vec third = V::Matches(V::Load(hay + k + f.nOff3), v.or3, v.val3);
    for (typename V::Mask m = V::Starts(V::Both(hits, third)); m != 0; m = V::WithoutFirst(m)) {
        const std::size_t at = k + V::First(m);
        if (Accept(f, hay, at)) return at;
    }
    return FIND_NONE;
}

// The pair's hits in four vectors.
template <class V> struct FourHits { typename V::Vec h0, h1, h2, h3; };

template <class V>
inline FourHits<V> PairHitsOfFour(const PairVectors<V>& v, const FilterBytes& f,
                                  const unsigned char* hay, std::size_t k) {
    constexpr std::size_t N = V::BYTES;
    return {PairHits(v, f, hay, k), PairHits(v, f, hay, k + N), PairHits(v, f, hay, k + 2 * N),
            PairHits(v, f, hay, k + 3 * N)};
}

template <class V> inline bool NoneOfFour(const FourHits<V>& h) {
    return V::None(V::Any(V::Any(h.h0, h.h1), V::Any(h.h2, h.h3)));
}

// The first start of the four vectors from k that the third byte confirms
// and Accept takes, or FIND_NONE.
template <class V>
inline std::size_t FirstOfFour(const PairVectors<V>& v, const FilterBytes& f,
                               const unsigned char* hay, std::size_t k, const FourHits<V>& h) {
    constexpr std::size_t N = V::BYTES;
    std::size_t at = V::None(h.h0) ? FIND_NONE : Confirmed(v, f, hay, k, h.h0);
    if (at == FIND_NONE && !V::None(h.h1)) at = Confirmed(v, f, hay, k + N, h.h1);
    if (at == FIND_NONE && !V::None(h.h2)) at = Confirmed(v, f, hay, k + 2 * N, h.h2);
    if (at == FIND_NONE && !V::None(h.h3)) at = Confirmed(v, f, hay, k + 3 * N, h.h3);
    return at;
}

// Whether the lead byte hits at any of the 4 * V::BYTES starts from k.
template <class V>
inline bool LeadInFour(typename V::Vec orLead, typename V::Vec valLead, const FilterBytes& f,
                       const unsigned char* hay, std::size_t k) {
    constexpr std::size_t N = V::BYTES;
    const unsigned char* p = hay + k + f.nOffLead;
    return !V::None(V::Any(V::Any(V::Matches(V::Load(p), orLead, valLead),
                                  V::Matches(V::Load(p + N), orLead, valLead)),
                           V::Any(V::Matches(V::Load(p + 2 * N), orLead, valLead),
                                  V::Matches(V::Load(p + 3 * N), orLead, valLead))));
}

// A lead that the pair refuses this often is no longer rare here: past
// LEAD_REFUSED, one refusal for every LEAD_BYTES searched.
constexpr std::size_t LEAD_REFUSED = 16;
constexpr std::size_t LEAD_BYTES = 4096;

// Four vectors a step tested on the lead byte alone, which costs half the
// pair's loads and compares, and on the pair only where the lead hits:
// sets at to the first start confirmed, or returns where the pair is to go
// on, once the lead turns out common here or the steps end.
template <class V>
inline std::size_t LeadFrom(const PairVectors<V>& v, const FilterBytes& f, const unsigned char* hay,
                            std::size_t k, std::size_t end, std::size_t& at) {
    constexpr std::size_t N = V::BYTES;
    const typename V::Vec orLead = V::Splat(f.cOrLead), valLead = V::Splat(f.cValLead);
    const std::size_t from = k;
    std::size_t nRefused = 0;
    for (; k + 4 * N <= end; k += 4 * N) {
        if (!LeadInFour<V>(orLead, valLead, f, hay, k)) continue;
        const FourHits<V> h = PairHitsOfFour(v, f, hay, k);
        if (NoneOfFour(h)) {
            if (++nRefused > LEAD_REFUSED + (k - from) / LEAD_BYTES) {
                k += 4 * N;
                break;
            }
            continue;
        }
        at = FirstOfFour(v, f, hay, k, h);
        if (at != FIND_NONE) return k;
    }
    return k;
}

template <class V>
std::size_t PairFilterOver(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    constexpr std::size_t N = V::BYTES;
    const PairVectors<V> v(f);
    std::size_t k = from;
    // Four vectors a step with one test for all four, where the vector
    // gives V::Any: on one CPU, a rare string's search of a block in the
    // cache then keeps up with the kernel's copy of the next one, and dense
    // strings are no slower. Two a step otherwise, the common case being
    // that neither hits.
    if constexpr (requires(typename V::Vec a) { V::Any(a, a); }) {
        for (; k + 4 * N <= end; k += 4 * N) {
            const FourHits<V> h = PairHitsOfFour(v, f, hay, k);
            if (NoneOfFour(h)) continue;
            const std::size_t at = FirstOfFour(v, f, hay, k, h);
            if (at != FIND_NONE) return at;
        }
    }
    for (; k + 2 * N <= end; k += 2 * N) {
        const typename V::Vec h0 = PairHits(v, f, hay, k);
        const typename V::Vec h1 = PairHits(v, f, hay, k + N);
        if (V::None(h0) && V::None(h1)) continue;
        std::size_t at = V::None(h0) ? FIND_NONE : Confirmed(v, f, hay, k, h0);
        if (at == FIND_NONE && !V::None(h1)) at = Confirmed(v, f, hay, k + N, h1);
        if (at != FIND_NONE) return at;
    }
    for (; k + N <= end; k += N) {
        const typename V::Vec h = PairHits(v, f, hay, k);
        if (V::None(h)) continue;
        const std::size_t at = Confirmed(v, f, hay, k, h);
        if (at != FIND_NONE) return at;
    }
    return ScalarFrom(f, hay, k, end);
}

// The lead, where there is one, takes the range as far as it pays, and the
// pair the rest.
template <class V>
std::size_t FilterOver(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                       std::size_t end) {
    if constexpr (requires(typename V::Vec a) { V::Any(a, a); }) {
        if (f.bLead) {
            std::size_t at = FIND_NONE;
            const std::size_t k = LeadFrom(PairVectors<V>(f), f, hay, from, end, at);
            return at != FIND_NONE ? at : PairFilterOver<V>(f, hay, k, end);
        }
    }
    return PairFilterOver<V>(f, hay, from, end);
}

} // namespace
