// Two-Way matching after M. Crochemore and D. Perrin, "Two-way
// string-matching", J. ACM 38(3), 1991. The critical position splits the
// string into a left and a right half such that the right half is tried
// first, left to right, and the left half after it, right to left; the
// period is the shift after a full match; when the whole string has that
// period, the prefix already matched is remembered across the shift, so no
// byte of the file is compared more than twice.
#include "scan/finder.h"

#include <algorithm>
#include <cstdint>

#include "scan/bytes.h"
#include "scan/pair_filter.h"

namespace {

// Crochemore-Perrin critical factorisation of the folded needle: returns the
// critical position and sets nPeriod to the period of the right half. Runs
// the maximal-suffix computation for both orderings and keeps the later one.
std::size_t CriticalFactorization(const unsigned char* x, std::size_t n, std::size_t& nPeriod) {
    std::size_t best[2], period[2];
    for (int order = 0; order < 2; ++order) {
        std::size_t ms = static_cast<std::size_t>(-1); // start of the maximal suffix, less one
        std::size_t j = 0, k = 1, p = 1;
        while (j + k < n) {
            const unsigned char a = Fold(x[j + k]);
            const unsigned char b = Fold(x[ms + k]);
            const bool less = order == 0 ? a < b : b < a;
            if (less) {
                j += k;
                k = 1;
                p = j - ms;
            } else if (a == b) {
                if (k != p) {
                    ++k;
                } else {
                    j += p;
                    k = 1;
                }
            } else {
                ms = j++;
                k = p = 1;
            }
        }
        best[order] = ms + 1;
        period[order] = p;
    }
    const int pick = best[1] < best[0] ? 0 : 1;
    nPeriod = period[pick];
    return best[pick];
}

void FilterByte(unsigned char c, unsigned char& cOr, unsigned char& cVal) {
    cVal = Fold(c);
    cOr = IsLetter(c) ? 0x20 : 0x00;
}

// How often the sample holds the string's bytes at i and j at their distance.
std::size_t PairHits(const Finder& f, const unsigned char* s, std::size_t nSample, std::size_t i,
                     std::size_t j) {
    unsigned char or1, val1, or2, val2;
    FilterByte(f.pNeedle[i], or1, val1);
    FilterByte(f.pNeedle[j], or2, val2);
    std::size_t hits = 0;
    for (std::size_t k = 0; k + f.nLen <= nSample; ++k)
        hits += ((s[k + i] | or1) == val1) & ((s[k + j] | or2) == val2);
    return hits;
}

// The rarer byte of the pair leads where the sample holds it hardly ever:
// its test alone then finds few starts for the pair to refuse. A byte the
// sample holds a few times may be common in the rest of the file, where
// every hit of the lead costs the pair's test as well.
void ChooseLead(Finder& f, const std::uint32_t (&count)[256], std::size_t nSample) {
    const std::size_t n1 = count[Fold(f.pNeedle[f.nOff1])], n2 = count[Fold(f.pNeedle[f.nOff2])];
    const std::size_t nOff = n1 <= n2 ? f.nOff1 : f.nOff2;
    if (std::min(n1, n2) * FINDER_LEAD_BYTES <= nSample) SetLeadByte(f, nOff);
}

} // namespace

void SetFilterBytes(Finder& f, std::size_t nOff1, std::size_t nOff2, std::size_t nOff3) {
    f.nOff1 = nOff1;
    f.nOff2 = nOff2;
    f.nOff3 = nOff3;
    FilterByte(f.pNeedle[nOff1], f.cOr1, f.cVal1);
    FilterByte(f.pNeedle[nOff2], f.cOr2, f.cVal2);
    FilterByte(f.pNeedle[nOff3], f.cOr3, f.cVal3);
    f.bLead = false;
}

void SetLeadByte(Finder& f, std::size_t nOff) {
    f.bLead = true;
    f.nOffLead = nOff;
    FilterByte(f.pNeedle[nOff], f.cOrLead, f.cValLead);
}

void TuneFinder(Finder& f, const unsigned char* pSample, std::size_t nSample) {
    constexpr std::size_t RAREST = 4;
    nSample = std::min(nSample, FINDER_SAMPLE);
    if (f.nLen < 2 || nSample < f.nLen) return;
    std::uint32_t count[256] = {};
    for (std::size_t k = 0; k < nSample; ++k) ++count[Fold(pSample[k])];

    // The string's positions with distinct folded bytes, rarest first.
    std::size_t pos[RAREST + 1];
    std::size_t nPos = 0;
    bool seen[256] = {};
    for (std::size_t k = 0; k < f.nLen; ++k) {
        const unsigned char c = Fold(f.pNeedle[k]);
        if (seen[c]) continue;
        seen[c] = true;
        std::size_t at = nPos < RAREST ? nPos++ : RAREST;
        pos[at] = k;
        // Insertion by count; what falls off the end is dropped.
        while (at > 0 && count[Fold(f.pNeedle[pos[at]])] < count[Fold(f.pNeedle[pos[at - 1]])]) {
            std::swap(pos[at], pos[at - 1]);
            --at;
        }
    }
    if (nPos < 2) return; // one byte value only: first and last stay

    std::size_t best1 = 0, best2 = 0, bestHits = static_cast<std::size_t>(-1);
    std::size_t third = 0;
    for (std::size_t a = 0; a < nPos; ++a) {
        for (std::size_t b = a + 1; b < nPos; ++b) {
            const std::size_t i = std::min(pos[a], pos[b]), j = std::max(pos[a], pos[b]);
            const std::size_t hits = PairHits(f, pSample, nSample, i, j);
            if (hits < bestHits) {
                bestHits = hits;
                best1 = i;
                best2 = j;
                // The rarest of the others, if there is one.
                third = j;
                for (std::size_t c = 0; c < nPos; ++c) {
                    if (c != a && c != b) {
                        third = pos[c];
                        break;
                    }
                }
            }
        }
    }
    SetFilterBytes(f, best1, best2, third);
    ChooseLead(f, count, nSample);
}

void InitFinder(Finder& f, const unsigned char* pNeedle, std::size_t nLen) {
    f = Finder{};
    f.pNeedle = pNeedle;
    f.nLen = nLen;
    if (nLen == 0) return;

    std::size_t period = 1;
    f.nSuffix = CriticalFactorization(pNeedle, nLen, period);
    f.shift = Finder::Shift::small;
    for (std::size_t k = 0; k < f.nSuffix; ++k) {
        if (Fold(pNeedle[k]) != Fold(pNeedle[k + period])) {
            f.shift = Finder::Shift::large;
            break;
        }
    }
    if (f.shift == Finder::Shift::small) {
        f.nShift = period;
    } else {
        // The halves share no period: two occurrences are at least this far
        // apart, and nothing is remembered across a shift.
        const std::size_t right = nLen - f.nSuffix;
        f.nShift = (f.nSuffix > right ? f.nSuffix : right) + 1;
    }

    // Until the file is seen: the first byte and the last, unless it folds
    // equal to the first; then the last one that differs, so that a run of
    // one letter in the data does not pass every position.
    std::size_t nPair = nLen - 1;
    const unsigned char first = Fold(pNeedle[0]);
    if (Fold(pNeedle[nPair]) == first) {
        for (std::size_t k = nLen - 1; k > 0; --k) {
            if (Fold(pNeedle[k]) != first) {
                nPair = k;
                break;
            }
        }
    }
    SetFilterBytes(f, 0, nPair, nPair);
    f.bShort = nLen <= FINDER_SHORT;
    if (f.bShort)
        for (std::size_t k = 0; k < nLen; ++k) FilterByte(pNeedle[k], f.aOr[k], f.aVal[k]);
    f.pfnFilter = BestPairFilter();
}

namespace {

// A short string: the filter verifies, and each start is looked at once.
std::size_t FindShort(const Finder& f, const unsigned char* hay, std::size_t end, FindState& st) {
    const std::size_t at = st.nNext < end ? f.pfnFilter(f, hay, st.nNext, end) : end;
    if (at >= end) {
        st.nNext = std::max(st.nNext, end);
        return FIND_NONE;
    }
    st.nNext = at + 1;
    return at;
}

// A long one: the filter's candidates verified by Two-Way, the prefix known
// to match carried in st across a small shift.
std::size_t FindTwoWay(const Finder& f, const unsigned char* hay, std::size_t end, FindState& st) {
    const std::size_t n = f.nLen;
    const unsigned char* x = f.pNeedle;
    const std::size_t suffix = f.nSuffix;
    std::size_t j = st.nNext;
    std::size_t memory = st.nMemory;

    while (j < end) {
        // With nothing known at j, the filter may skip every start that
        // cannot match; Two-Way's bound holds from any such fresh start.
        if (memory == 0) {
            j = f.pfnFilter(f, hay, j, end);
            if (j >= end) break;
        }
        // Right half, left to right.
        std::size_t i = suffix > memory ? suffix : memory;
        while (i < n && Fold(x[i]) == Fold(hay[j + i])) ++i;
        if (i < n) {
            j += i - suffix + 1;
            memory = 0;
            continue;
        }
        // Left half, right to left, down to what is already known.
        const bool bSmall = f.shift == Finder::Shift::small;
        const std::size_t known = bSmall ? memory : 0;
        i = suffix;
        while (i > known && Fold(x[i - 1]) == Fold(hay[j + i - 1])) --i;
        const bool match = i <= known;
        const std::size_t at = j;
        j += f.nShift;
        memory = bSmall ? n - f.nShift : 0;
        if (match) {
            st.nNext = j;
            st.nMemory = memory;
            return at;
        }
    }
    st.nNext = j;
    st.nMemory = memory;
    return FIND_NONE;
}

} // namespace

std::size_t FindNext(const Finder& f, const unsigned char* hay, std::size_t nHayLen,
                     FindState& st) {
    const std::size_t n = f.nLen;
    if (n == 0 || nHayLen < n) return FIND_NONE;
    const std::size_t end = nHayLen - n + 1; // first start that no longer fits
    return f.bShort ? FindShort(f, hay, end, st) : FindTwoWay(f, hay, end, st);
}
