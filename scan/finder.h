// Finds the occurrences of one string in a buffer, with A-Z folded to a-z.
//
// Built once from the string: a filter that tests three of the string's
// bytes at many positions at a time proposes candidates, and a verify step
// accepts them. Strings of up to FINDER_SHORT bytes are verified whole
// inside the filter's loop; longer ones by a Two-Way matcher, which keeps
// the search linear in the bytes scanned whatever the string and the data.
// The filter's pair is the string's first and last byte until TuneFinder
// has seen some of the file; then it is the pair the file holds least
// often, and the third byte the rarest of the others; the rarer of the pair
// leads where the file hardly holds it.
#pragma once

#include <cstddef>

#include "scan/filter_bytes.h"

// The filter's bytes, and what the verify step needs of the string.
struct Finder : FilterBytes {
    const unsigned char* pNeedle = nullptr;
    std::size_t nSuffix = 0; // critical position: start of the right half
    // The shift after a full match, and which of Two-Way's two it is: small,
    // the string's period, when its left half repeats with that period, and
    // the prefix already matched is remembered across the shift; large, when
    // no period is shared, and nothing is remembered.
    enum class Shift { small, large };
    Shift shift = Shift::large;
    std::size_t nShift = 0;
    PairFilter pfnFilter = nullptr;
};

// Where the search goes on: the next start to try and how many leading bytes
// of the string are already known to match there.
struct FindState {
    std::size_t nNext = 0;
    std::size_t nMemory = 0;
};

// The needle must outlive the finder.
void InitFinder(Finder& f, const unsigned char* pNeedle, std::size_t nLen);

// The bytes of the file's start that TuneFinder looks at: enough to rank
// bytes, cheap to count.
constexpr std::size_t FINDER_SAMPLE = 64 * 1024;

// Chooses the filter's bytes from nSample bytes of the file: among the
// string's rarest bytes there, the pair that the sample holds least often at
// the string's distance.
void TuneFinder(Finder& f, const unsigned char* pSample, std::size_t nSample);

// Sets the filter's bytes to those at nOff1 and nOff2 of the string, and the
// third to the one at nOff3, with no lead.
void SetFilterBytes(Finder& f, std::size_t nOff1, std::size_t nOff2, std::size_t nOff3);

// The byte at nOff of the string leads the filter.
void SetLeadByte(Finder& f, std::size_t nOff);

// A byte of the pair leads where the sample holds it once in this many
// bytes or less.
constexpr std::size_t FINDER_LEAD_BYTES = 32 * 1024;

// Returns the first occurrence at or after st.nNext that lies wholly within
// hay[0, nHayLen), and moves st past it; FIND_NONE when there is none, with st
// left where the search can go on once more bytes follow the same ones.
// Occurrences come in increasing order, overlapping ones included.
std::size_t FindNext(const Finder& f, const unsigned char* hay, std::size_t nHayLen, FindState& st);
