// libFuzzer target: option arguments, split at NUL bytes, go to ParseSwitch
// one after the other, as the front end hands them; each result and the
// flags afterwards are checked against a plain model of the switch rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/switches.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 6; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    ScanOptions opt;
    int model[4] = {0, 0, 0, 0}; // r, l, q, w
    const char* texts[4] = {"/r", "/l", "/q", "/w"};
    for (const std::string& a : args) {
        std::string lower = a;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        int want = -1;
        for (int k = 0; k < 4; ++k) {
            if (lower.find(texts[k]) == std::string::npos) continue;
            if (!model[k]) {
                model[k] = 1;
                want = 4 - k;
            }
            break;
        }
        Check(ParseSwitch(a, opt) == want);
        Check(opt.bCheckRight == model[0] && opt.bCheckLeft == model[1] && opt.bQuiet == model[2] &&
              opt.bOverwrite == model[3]);
    }
    return 0;
}
