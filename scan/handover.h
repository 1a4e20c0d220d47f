// Where a scan that searched the start of a file (threads, or mapped
// windows) leaves the rest of it to the read loop.
#pragma once

#include <cstdint>

#include "scan/result.h"

struct Handover {
    ScanStep step = ScanStep::goOn; // over: the file ended, or a masking failed
    std::int64_t lResume = 0;       // the loop goes on from here, a multiple of the block
    bool bFound = false;            // a worker accepted an occurrence of its own
    bool bSearched = false;         // some of the file was searched: lResume holds
    std::int64_t lRemap = -1;       // the loop hands back to mapped windows here (-1: never)
};
