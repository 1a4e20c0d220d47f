// A name or a string of the process's code page as Windows' wide
// characters, which the system's calls take.
#pragma once

#include <string>
#include <windows.h>

inline std::wstring Widen(const std::string& s, UINT codePage) {
    if (s.empty()) return {};
    const int n =
        MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
