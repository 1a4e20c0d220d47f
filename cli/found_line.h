// The found line of an accepted occurrence: its head, the string's part, is
// made once per scan in the console's line ends; the offset and the line
// end follow per occurrence.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

// The longest tail of a found line: 20 digits of a 64-bit offset, CR, LF.
constexpr std::size_t FOUND_TAIL_MAX = 20 + 2;

inline std::string FoundHead(const std::string& sText) {
    return ConsoleText("\"" + sText + "\" found" + " @ " + "byte ");
}

// Formats the tail of the found line of the occurrence at 0-based file
// offset lAt, which the line shows 1-based; returns its length.
inline std::size_t FormatFoundTail(char (&out)[FOUND_TAIL_MAX], std::int64_t lAt) {
    char* p = std::to_chars(out, out + FOUND_TAIL_MAX - 2, lAt + 1).ptr;
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

inline void AppendFound(std::string& sOut, const std::string& sHead, std::int64_t lAt) {
    char tail[FOUND_TAIL_MAX];
    sOut.append(sHead);
    sOut.append(tail, FormatFoundTail(tail, lAt));
}

inline void WriteFound(const std::string& sHead, std::int64_t lAt) {
    char tail[FOUND_TAIL_MAX];
    theConsole.WriteTranslated(sHead);
    theConsole.WriteTranslated(std::string_view(tail, FormatFoundTail(tail, lAt)));
}
