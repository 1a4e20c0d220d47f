// The report of a run as the console writes it, made from its pieces: what
// every end-to-end test, the model and the fuzzer compare against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "\n" as the console writes it.
inline std::string Crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The usage screen, as the program writes it whole.
inline std::string UsageScreen() {
    return Crlf(
        "\n\n"
        "***********************\n"
        "Kestrelvondwick ver 2.3 \t    \n"
        "***********************\t    \n"
        "by the Kestrelvondwick project (FidoNet 1:999/999, Internet kvond@example.org)\n"
        " \t\t\n"
        "Finds user selected string in text or binary file. \t\t\n"
        "Replaces string with asterisks if the \"/w\" switch is used. \t\t\n"
        "Otherwise, only byte location report of first character is generated. \t\t\n"
        "\n"
        "\"/q\" switch places the program in the quiet mode (no report generated). \t\t\n"
        "\"/l\" switch checks for Alpha (A-Z) to the left of string, \t\t\n"
        "\"/r\" switch checks for Alpha (A-Z) to the right of string, \t\t\n"
        "     string is then ignored if Alpha is found. \t\t\n"
        "\n"
        "USAGE: kvond [filename] [\"string to search\"] (options: [/w] [/q] [/l] [/r]) \t\t\n"
        "*****************************************************************************\n"
        "\n");
}

// The banner, the file line and the search line.
inline std::string Banner(const std::string& sFile, const std::string& sText) {
    return Crlf("\n-----------------------\nKestrelvondwick ver 2.3\n"
                "-----------------------\n\nFile: " +
                sFile + "\n\nsearch -> \"" + sText + "\"\n\n");
}

// The not-found line when nothing was found, then the closing line.
inline std::string Closing(const std::string& sFile, const std::string& sText, bool bFound) {
    std::string s;
    if (!bFound) s += "\n\"" + sText + "\" not found.\n";
    s += "\nFile: " + sFile + " searched successfully.\n\n";
    return Crlf(s);
}

// A found line, with the 1-based offset.
inline std::string Found(const std::string& sText, std::int64_t lByte) {
    return Crlf("\"" + sText + "\" found @ byte " + std::to_string(lByte) + "\n");
}

// The progress line of a masked n-byte string: one asterisk more.
inline std::string Wrote(std::size_t n) {
    return "wrote " + std::string(n + 1, '*') + "\r\n";
}

// The found lines of the occurrences at these 1-based offsets, each with its
// progress line when masked.
inline std::string FoundLines(const std::string& sText, const std::vector<std::int64_t>& bytes,
                              bool bMasked) {
    std::string out;
    for (const std::int64_t b : bytes)
        out += Found(sText, b) + (bMasked ? Wrote(sText.size()) : "");
    return out;
}

// A whole run that searched sFile and found sText at these offsets.
inline std::string Report(const std::string& sFile, const std::string& sText,
                          const std::vector<std::int64_t>& bytes, bool bMasked = false) {
    return Banner(sFile, sText) + FoundLines(sText, bytes, bMasked) +
           Closing(sFile, sText, !bytes.empty());
}
