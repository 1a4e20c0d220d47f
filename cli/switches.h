// The option switches.
#pragma once

#include <string>

#include "scan/options.h"

// Sets the flag of opt of the first of "/r", "/l", "/q", "/w" found anywhere
// in sArg (A-Z folded) and returns 4, 3, 2 or 1; -1 when none is there or
// that flag is already set.
int ParseSwitch(std::string sArg, ScanOptions& opt);
