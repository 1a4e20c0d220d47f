#include "platform/arguments.h"

// windows.h first: shellapi.h builds on it.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace {

// w in the ANSI code page, with no best fit: a character the code page does
// not have becomes "?", never a look-alike ("a" for alpha, "key" for its
// fullwidth form). *pbExact tells whether it comes back as w.
std::string Narrow(const std::wstring& w, bool* pbExact) {
    *pbExact = true;
    if (w.empty()) return {};
    // UTF-8 takes no best-fit flag; a code page that refuses the flag has no
    // best fit to turn off.
    DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int nWide = static_cast<int>(w.size());
    int n = WideCharToMultiByte(CP_ACP, flags, w.data(), nWide, nullptr, 0, nullptr, nullptr);
    if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        n = WideCharToMultiByte(CP_ACP, flags, w.data(), nWide, nullptr, 0, nullptr, nullptr);
    }
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, w.data(), nWide, s.data(), n, nullptr, nullptr);
    *pbExact = Widen(s, CP_ACP) == w;
    return s;
}

} // namespace

// The wide command line, split by CommandLineToArgvW, is the only source:
// the C runtime's own split of the ANSI line reads quotes otherwise and
// would name another file than the one opened.
CArguments CommandLineArguments(int argc, char** argv) {
    CArguments a;
    int nWide = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &nWide);
    // Out of memory at the start: the ANSI split, all that is left.
    if (wide == nullptr) return ArgumentsAsBytes(argc, argv);
    for (int i = 0; i < nWide; ++i) {
        bool bExact = true;
        a.args.push_back(Narrow(wide[i], &bExact));
        a.exact.push_back(bExact);
    }
    if (nWide > 1) {
        const std::wstring first = wide[1];
        a.fileName.sShown = a.args[1];
        a.fileName.sWide = first;
        a.bAsksUsage = first.size() >= 2 && first[1] == L'?';
    }
    LocalFree(wide);
    return a;
}
