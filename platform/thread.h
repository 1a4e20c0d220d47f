// Threads with small stacks: a scan thread needs little, and an address-space
// limit that a run on one processor survives is then survived with threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

// Holds the threads a starter starts until it has started them all. Linux
// may start a thread on its starter's processor and run it there first,
// though others are idle: the starter then waits for the rest of the new
// thread's time slice, milliseconds, before it starts the next. A thread
// that waits here at once gives the processor back; the wake-up of all of
// them at the opening puts each on a processor of its own.
class CStartGate {
  public:
    // Returns once the gate is open.
    void Wait();
    // Lets every waiter, and every later one, through.
    void Open();

  private:
    std::mutex m_mutex;
    std::condition_variable m_open;
    bool m_bOpen = false;
};

// How many processors the process may run on; at least 1.
unsigned CpusAllowed();

// How many of the nAllowed processors the process may run on (as
// CpusAllowed counts them) other work keeps busy right now: the threads
// that the system runs or holds ready to run, the caller excepted (and
// where bMayLook, every thread of the process that runs). On some of the
// machine's processors, those that the processors outside could run, one
// each, are taken for theirs; where there are more, and bMayLook, the
// processors of the set that hold one are counted instead, by a look at
// the machine's threads, newest first, until it has found as many as the
// count, which may cost as much as searching a few hundred MiB by several
// threads. 0 where the system does not tell.
unsigned CpusBusyElsewhere(unsigned nAllowed, bool bMayLook);
// The most of them that the look could find busy, from the count alone: 0
// where CpusBusyElsewhere needs no look to say 0, else as many as the
// threads that run, up to nAllowed.
unsigned CpusBusyAtMost(unsigned nAllowed);

// A wait in the threaded scan lasts about the time of a block or two, tens
// of microseconds: a waiter spins for up to THREAD_SPIN_US, which covers
// most, then sleeps in steps that grow to THREAD_SLEEP_MAX_US, looking again
// after each. Nobody wakes it: a wake-up cost the thread that made it a
// system call whenever the waiter slept. Waiters that slept at once, woken
// one at a time, made eight threads several times as slow, and the writing
// of a dense report with every CPU made thousands of such calls, slower than
// sleeps (the CPU sweep and the "the" rows of bench/run.sh; strace -c counts
// the calls). Windows 7 has no wait on an address anyway.
constexpr int THREAD_SPIN_US = 50;
constexpr int THREAD_SLEEP_MAX_US = 500;
// The looks a spin makes between two readings of the clock, which costs
// more than a look; and the first sleep, doubled at each step after.
constexpr int THREAD_SPIN_BATCH = 64;
constexpr int THREAD_SLEEP_FIRST_US = 20;

// Waits while a holds seen, as above; it may return early.
void WaitWhile(const std::atomic<std::uint32_t>& a, std::uint32_t seen);
// Moves a on: whoever waits on it sees it at its next look.
void Advance(std::atomic<std::uint32_t>& a);
