// How the scan, and each step of it, ends. File and memory errors are no
// results: they are exceptions, which end the run abnormally, raised on the
// main thread.
#pragma once

#include <cstdint>

enum class ScanStep { goOn, over };

// What masking gives back when a byte could not be written: the scan is over.
constexpr ScanStep MASK_FAILED = ScanStep::over;

struct ScanResult {
    bool bFound = false; // an occurrence was accepted
};
