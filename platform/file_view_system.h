// What the file view needs of the system: the view's own files, not for
// other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#ifndef _WIN32
#include <csetjmp>
#endif

// The view a thread is touching, and where its access resumes when a page
// of it faults.
struct Guard {
    const unsigned char* pLow;
    const unsigned char* pHigh;
#ifdef _WIN32
    // The builtin jump's: it restores the frame without unwinding, which a
    // jump out of an exception handler needs.
    void* env[5];
#else
    sigjmp_buf env;
#endif
    bool Holds(const void* p) const {
        const auto* a = static_cast<const unsigned char*>(p);
        return a >= pLow && a < pHigh;
    }
};

// The guard armed on this thread, or nullptr; read by the fault handler. A
// thread_local of the executable itself lives in static TLS, set up with the
// thread before it runs, and this one needs no initialisation at run time:
// reading it is a load at a fixed offset from the thread pointer, with no
// allocation and no lock, so a handler may. (One in a library loaded later
// could be allocated on first use, which a handler must not do.)
extern thread_local constinit Guard* tGuard;

// Arms g on this thread, or disarms with nullptr.
void Arm(Guard* g);

// Runs pfn(pArg); false when it touched a page of [pLow, pHigh) that faults
// (a page the file no longer backs, or one whose read failed), which ends
// pfn where it was. Any other fault stays fatal.
bool GuardedCall(const unsigned char* pLow, const unsigned char* pHigh, void (*pfn)(void*),
                 void* pArg);

// Writes what was stored in the view [p, p + n) to the file; false when
// that fails. Where the view is the page cache itself, nothing is left to do.
bool FlushViewStores(void* p, std::size_t n);

// The word a store into a view goes by: the widest the processor swaps
// atomically, an address's width.
constexpr std::size_t FILL_WORD = sizeof(std::uintptr_t);

// Stores c over bytes [from, to) of the aligned word at pWord, with one
// atomic swap, where each still holds the byte of pSeen at its place at the
// moment of the store; the word's other bytes keep whatever they hold then.
// False, with nothing stored, when one of them is not as read.
bool FillWord(unsigned char* pWord, std::size_t from, std::size_t to, const unsigned char* pSeen,
              unsigned char c);
