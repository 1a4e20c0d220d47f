#include "cli/switches.h"

#include "scan/state.h"

namespace {

struct Switch {
    const char* pszText;
    int* pFlag;
    int nResult;
};

// Tested in this order; the first one present decides.
const Switch SWITCHES[] = {
    {"/r", &bCheckRight, 4},
    {"/l", &bCheckLeft, 3},
    {"/q", &bQuiet, 2},
    {"/w", &bOverwrite, 1},
};

} // namespace

int ParseSwitch(std::string sArg) {
    for (char& c : sArg)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const Switch& sw : SWITCHES) {
        if (sArg.find(sw.pszText) == std::string::npos) continue;
        if (*sw.pFlag) return -1; // each switch may be given once
        *sw.pFlag = 1;
        return sw.nResult;
    }
    return -1;
}
