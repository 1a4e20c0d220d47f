// Threads with small stacks: a scan thread needs little, and an address-space
// limit that a run on one processor survives is then survived with threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr std::size_t THREAD_STACK = 256 * 1024;

class CThread {
  public:
    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Runs pfn(pArg) on a new thread; false when the system refuses one.
    bool Start(void (*pfn)(void*), void* pArg);
    // Waits for the thread to end, if it was started.
    void Join();
    // What a started thread runs first: pfn(pArg) of the CThread pThis.
    static void* Run(void* pThis);

  private:
    void (*m_pfn)(void*) = nullptr;
    void* m_pArg = nullptr;
    std::uintptr_t m_hThread = 0;
    bool m_bRunning = false;
};

// How many processors the process may run on; at least 1.
unsigned CpusAllowed();

// How long a waiter spins before it sleeps. A wait lasts about the time of
// a block or two, tens of microseconds; a sleeping thread takes longer than
// that to wake on a virtual machine, and eight threads that slept through
// each wake-up in turn took three times as long as with no wait at all.
constexpr int THREAD_SPIN_US = 200;

// Spins while a holds seen, for up to THREAD_SPIN_US; false if it still does.
bool SpinWhile(const std::atomic<std::uint32_t>& a, std::uint32_t seen);

// Waits while a holds seen, spinning first; it may return early.
// Wakes with WakeWaiters, which costs no system call when nobody waits.
void WaitWhile(const std::atomic<std::uint32_t>& a, std::uint32_t seen);
// Moves a on and wakes whoever waits on it.
void WakeWaiters(std::atomic<std::uint32_t>& a);
