#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

void* CThread::Run(void* pThis) {
    const CThread* t = static_cast<const CThread*>(pThis);
    t->m_pfn(t->m_pArg);
    return nullptr;
}

void CStartGate::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open.wait(lock, [this] { return m_bOpen; });
}

void CStartGate::Open() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
    }
    m_open.notify_all();
}

namespace {

// Tells the core that this is a spin: a sibling hardware thread gets the
// core meanwhile, and leaving the loop does not clear the pipeline.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins while a holds seen, for up to THREAD_SPIN_US; false if it still does.
bool SpinWhile(const std::atomic<std::uint32_t>& a, std::uint32_t seen) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(THREAD_SPIN_US);
    for (;;) {
        for (int i = 0; i < THREAD_SPIN_BATCH; ++i) {
            if (a.load(std::memory_order_acquire) != seen) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= tEnd) return false;
    }
}

} // namespace

void WaitWhile(const std::atomic<std::uint32_t>& a, std::uint32_t seen) {
    if (SpinWhile(a, seen)) return;
    for (int us = THREAD_SLEEP_FIRST_US; a.load(std::memory_order_acquire) == seen;
         us = std::min(2 * us, THREAD_SLEEP_MAX_US))
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void Advance(std::atomic<std::uint32_t>& a) {
    a.fetch_add(1, std::memory_order_release);
}
