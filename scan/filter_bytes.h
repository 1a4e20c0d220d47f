// What the filter kernels test at each start: three of the string's bytes,
// and a short string's every byte. The finder chooses them; the kernels
// (pair_filter.h) read them and nothing else of it.
#pragma once

#include <cstddef>

constexpr std::size_t FINDER_SHORT = 32;

struct FilterBytes {
    std::size_t nLen = 0; // the string's length
    // The filter's bytes, at these distances from a start. Each byte is
    // matched as (byte | or) == value, which folds a letter and leaves any
    // other byte exact.
    std::size_t nOff1 = 0, nOff2 = 0;
    unsigned char cOr1 = 0, cVal1 = 0, cOr2 = 0, cVal2 = 0;
    // A third byte, tested by the vector kernels only in blocks where the
    // pair hit: a string's common pairs then seldom reach the verify step.
    std::size_t nOff3 = 0;
    unsigned char cOr3 = 0, cVal3 = 0;
    // A byte of the string that the file hardly holds: where set, the
    // kernels that take four vectors a step test it alone first, and the
    // pair only where it hits, until the pair has refused too many of its
    // hits.
    bool bLead = false;
    std::size_t nOffLead = 0;
    unsigned char cOrLead = 0, cValLead = 0;
    // A short string is verified by the filter itself, byte k matching
    // (byte | aOr[k]) == aVal[k].
    bool bShort = false;
    unsigned char aOr[FINDER_SHORT] = {}, aVal[FINDER_SHORT] = {};
};

// No start, or no occurrence.
constexpr std::size_t FIND_NONE = static_cast<std::size_t>(-1);

// Returns the first start k in [from, end) where the filter's three bytes
// fold-match (and, for a short string, the whole string does), or end.
// end - 1 + the string's length must not pass the buffer's end.
using PairFilter = std::size_t (*)(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                                   std::size_t end);
