#include "scan/finder.h"

#include "scan/bytes.h"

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

} // namespace

void InitFinder(Finder& f, const unsigned char* pNeedle, std::size_t nLen) {
    f = Finder{};
    f.pNeedle = pNeedle;
    f.nLen = nLen;
    if (nLen == 0) return;

    std::size_t period = 1;
    f.nSuffix = CriticalFactorization(pNeedle, nLen, period);
    f.bPeriodic = true;
    for (std::size_t k = 0; k < f.nSuffix; ++k) {
        if (Fold(pNeedle[k]) != Fold(pNeedle[k + period])) {
            f.bPeriodic = false;
            break;
        }
    }
    if (f.bPeriodic) {
        f.nPeriod = period;
    } else {
        // The halves share no period: two occurrences are at least this far
        // apart, and nothing is remembered across a shift.
        const std::size_t right = nLen - f.nSuffix;
        f.nPeriod = (f.nSuffix > right ? f.nSuffix : right) + 1;
    }

    // The filter's second byte: the last one, unless it folds equal to the
    // first; then the last one that differs, so that a run of one letter in
    // the data does not pass every position.
    f.nPair = nLen - 1;
    const unsigned char first = Fold(pNeedle[0]);
    if (Fold(pNeedle[f.nPair]) == first) {
        for (std::size_t k = nLen - 1; k > 0; --k) {
            if (Fold(pNeedle[k]) != first) {
                f.nPair = k;
                break;
            }
        }
    }
    FilterByte(pNeedle[0], f.cOr1, f.cVal1);
    FilterByte(pNeedle[f.nPair], f.cOr2, f.cVal2);
#if defined(__x86_64__)
    f.pfnFilter = HaveAvx2() ? PairFilterAvx2 : PairFilterSse2;
#else
    f.pfnFilter = PairFilterScalar;
#endif
}

std::size_t FindNext(const Finder& f, const unsigned char* hay, std::size_t nHayLen,
                     FindState& st) {
    const std::size_t n = f.nLen;
    if (n == 0 || nHayLen < n) return FIND_NONE;
    const unsigned char* x = f.pNeedle;
    const std::size_t suffix = f.nSuffix;
    const std::size_t end = nHayLen - n + 1; // first start that no longer fits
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
        const std::size_t known = f.bPeriodic ? memory : 0;
        i = suffix;
        while (i > known && Fold(x[i - 1]) == Fold(hay[j + i - 1])) --i;
        const bool match = i <= known;
        const std::size_t at = j;
        j += f.nPeriod;
        memory = f.bPeriodic ? n - f.nPeriod : 0;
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
