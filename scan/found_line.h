// The found line of an accepted occurrence: its head is made once per scan,
// in the console's line ends; the offset follows per occurrence.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/console.h"

inline std::string FoundHead(const std::string& sText) {
    return ConsoleText("\"" + sText + "\" found" + " @ " + "byte ");
}

// The longest found line a head makes: the offset has at most 20 digits.
inline std::size_t FoundLineMax(const std::string& sHead) {
    return sHead.size() + 22;
}

// Formats the found line of the occurrence at 0-based file offset lAt into
// out, which has room for FoundLineMax bytes; returns its length. The line
// shows the offset 1-based.
inline std::size_t FormatFound(char* out, const std::string& sHead, std::int64_t lAt) {
    std::memcpy(out, sHead.data(), sHead.size());
    char* p = std::to_chars(out + sHead.size(), out + sHead.size() + 20, lAt + 1).ptr;
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

inline void WriteFound(const std::string& sHead, std::int64_t lAt) {
    theConsole.WriteTranslated(sHead);
    theConsole << lAt + 1;
    theConsole.WriteTranslated("\r\n");
}
