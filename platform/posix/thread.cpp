#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

bool CThread::Start(void (*pfn)(void*), void* pArg) {
    // Stored before pthread_create, since the new thread may run before it returns; m_hThread is
    // set only afterwards.
    m_pfn = pfn;
    m_pArg = pArg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, THREAD_STACK);
    pthread_t h;
    const int rc = pthread_create(&h, &attr, Run, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    m_hThread = static_cast<std::uintptr_t>(h);
    m_bRunning = true;
    return true;
}

void CThread::Join() {
    if (!m_bRunning) return;
    pthread_join(static_cast<pthread_t>(m_hThread), nullptr);
    m_bRunning = false;
}

unsigned CpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}
