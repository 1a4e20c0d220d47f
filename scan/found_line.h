// The found line of an accepted occurrence: its head is made once per scan,
// in the console's line ends; the offset follows per occurrence.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

inline std::string FoundHead(const std::string& sText) {
    return ConsoleText("\"" + sText + "\" found" + " @ " + "byte ");
}

// lAt is the occurrence's 0-based file offset; the line shows it 1-based.
inline void WriteFound(const std::string& sHead, std::int64_t lAt) {
    theConsole.WriteTranslated(sHead);
    theConsole << lAt + 1;
    theConsole.WriteTranslated("\r\n");
}
