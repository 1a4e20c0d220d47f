// Finds the occurrences of one string in a buffer, with A-Z folded to a-z.
//
// Built once from the string: a pair filter that tests two of the string's
// bytes at many positions at a time proposes candidates, and a Two-Way
// matcher verifies them. Two-Way keeps the whole search linear in the bytes
// scanned, whatever the string and the data; the filter makes the usual case
// run at memory speed.
#pragma once

#include <cstddef>

struct Finder;

// Returns the first position k in [from, end) where both filtered bytes of
// the string fold-match, or end. end + nPair must not pass the buffer's end.
using PairFilter = std::size_t (*)(const Finder& f, const unsigned char* hay, std::size_t from,
                                   std::size_t end);

struct Finder {
    const unsigned char* pNeedle = nullptr;
    std::size_t nLen = 0;
    std::size_t nSuffix = 0; // critical position: start of the right half
    std::size_t nPeriod = 0; // shift after a full match
    bool bPeriodic = false;  // the left half repeats with period nPeriod
    // The filter's two bytes: the first, and the one at nPair. Each is
    // matched as (byte | or) == value, which folds a letter and leaves any
    // other byte exact.
    std::size_t nPair = 0;
    unsigned char cOr1 = 0, cVal1 = 0, cOr2 = 0, cVal2 = 0;
    PairFilter pfnFilter = nullptr;
};

// Where the search goes on: the next start to try and how many leading bytes
// of the string are already known to match there.
struct FindState {
    std::size_t nNext = 0;
    std::size_t nMemory = 0;
};

constexpr std::size_t FIND_NONE = static_cast<std::size_t>(-1);

// The needle must outlive the finder.
void InitFinder(Finder& f, const unsigned char* pNeedle, std::size_t nLen);

// Returns the first occurrence at or after st.nNext that lies wholly within
// hay[0, nHayLen), and moves st past it; FIND_NONE when there is none, with st
// left where the search can go on once more bytes follow the same ones.
// Occurrences come in increasing order, overlapping ones included.
std::size_t FindNext(const Finder& f, const unsigned char* hay, std::size_t nHayLen, FindState& st);

// The filters, exposed so that tests can hold each against the others.
std::size_t PairFilterScalar(const Finder& f, const unsigned char* hay, std::size_t from,
                             std::size_t end);
std::size_t PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
std::size_t PairFilterAvx2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
bool HaveAvx2();
