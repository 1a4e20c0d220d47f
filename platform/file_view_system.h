// What the file view needs of the system: the view's own files, not for
// other callers.
#pragma once

// Runs pfn(pArg); false when it touched a page of [pLow, pHigh) that faults
// (a page the file no longer backs, or one whose read failed), which ends
// pfn where it was. Any other fault stays fatal.
bool GuardedCall(const unsigned char* pLow, const unsigned char* pHigh, void (*pfn)(void*),
                 void* pArg);
