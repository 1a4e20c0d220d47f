#include "cli/switches.h"

#include "scan/bytes.h"

namespace {

struct Switch {
    const char* pszText;
    int ScanOptions::*pFlag;
    int nResult;
};

// Tested in this order; the first one present decides.
const Switch SWITCHES[] = {
    {"/r", &ScanOptions::bCheckRight, 4},
    {"/l", &ScanOptions::bCheckLeft, 3},
    {"/q", &ScanOptions::bQuiet, 2},
    {"/w", &ScanOptions::bOverwrite, 1},
};

} // namespace

int ParseSwitch(std::string sArg, ScanOptions& opt) {
    for (char& c : sArg) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    for (const Switch& sw : SWITCHES) {
        if (sArg.find(sw.pszText) == std::string::npos) continue;
        if (opt.*sw.pFlag) return -1; // each switch may be given once
        opt.*sw.pFlag = 1;
        return sw.nResult;
    }
    return -1;
}
