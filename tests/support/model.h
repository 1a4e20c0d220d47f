// The scan rule written the plain way, to hold the real scan against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A window slides over a copy of the file held in memory, ignoring ASCII case, and gathers each
// accepted offset and, with w, the masked bytes.
struct ModelResult {
    std::vector<std::int64_t> offsets; // 1-based, as reported
    std::string file;                  // the file's bytes afterwards
};

inline unsigned char ModelFold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}
inline bool ModelLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline ModelResult ModelScan(std::string file, const std::string& s, bool l, bool r, bool w) {
    ModelResult res;
    const std::size_t n = s.size();
    std::size_t p = 0;
    // An empty s finds nothing.
    while (n > 0 && p + n <= file.size()) {
        bool match = true;
        for (std::size_t k = 0; k < n && match; ++k)
            match = ModelFold(file[p + k]) == ModelFold(s[k]);
        // Reads the bytes as masked so far: "ab" in "abab" with l and w gives 1 and 3, since
        // file[1] is '*' by then; without w only 1.
        if (match && l && p > 0 && ModelLetter(file[p - 1])) match = false;
        if (match && r && p + n < file.size() && ModelLetter(file[p + n])) match = false;
        if (!match) {
            ++p;
            continue;
        }
        res.offsets.push_back(static_cast<std::int64_t>(p) + 1);
        if (w) {
            for (std::size_t k = 0; k < n; ++k) file[p + k] = '*';
            p += n;
        } else {
            // Unmasked finds may overlap: "aa" in "aaa" gives 1 and 2.
            ++p;
        }
    }
    res.file = file;
    return res;
}
