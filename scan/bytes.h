// The scan's only notion of letters and case: A-Z and a-z, nothing else.
// No locale is consulted; bytes 0x80-0xFF are never letters and fold to
// themselves.
#pragma once

inline unsigned char Fold(unsigned char c) {
    return static_cast<unsigned char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 32 : 0));
}

inline bool IsLetter(unsigned char c) {
    return static_cast<unsigned>((c | 0x20) - 'a') < 26u;
}
