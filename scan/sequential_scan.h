// The read loop and the search of one window, shared by the sequential scan
// and the threaded one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/finder.h"

// Whether the occurrence at window[p] passes "/l" and "/r". The window holds
// nWindow bytes, window[0] at file offset lBase; the byte before window[p]
// is in the window unless p is at the file's start, and the byte after it
// is when p + n < nWindow. An occurrence that starts at lMaskEnd has an
// asterisk on its left.
bool PassesLetterChecks(const unsigned char* window, std::size_t nWindow, std::int64_t lBase,
                        std::size_t p, std::size_t n, std::int64_t lMaskEnd);

// The read loop from file offset lStart, a multiple of nChunk, on; the
// starts before it are already scanned, and those before lMaskEnd, the end
// of the last masked occurrence (-1: none), are not tried. Tunes the finder
// on the first read when lStart is 0.
void ScanSequential(Finder& finder, const std::string& sText, const std::string& sFoundHead,
                    std::size_t nChunk, std::int64_t lStart, std::int64_t lMaskEnd);
