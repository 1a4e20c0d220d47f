/*
 * Starts and joins a POSIX thread, and counts the processors open to the calling thread and those
 * that other work keeps busy. Start hands the object itself to the new thread, so it must outlive
 * Run's use of it. A count that cannot be had falls back to 1 allowed or 0 busy.
 */
#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

unsigned CpusBusyElsewhere(unsigned nAllowed) {
    // The fourth field of the load line, "running/threads", is counted the
    // moment it is read: every thread on a run queue, running or ready.
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[128];
    const ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (got <= 0) return 0;
    line[got] = '\0';
    const char* p = line;
    for (int field = 0; field < 3; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return 0;
        ++p;
    }
    char* pEnd = nullptr;
    const long nRunning = std::strtol(p, &pEnd, 10);
    if (pEnd == p || *pEnd != '/' || nRunning <= 1) return 0;
    const long nOnline = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Runnable threads are charged first to the processors outside the allowed set: 8 online, 4
    // allowed and 7 running give 7 - 1 (the reader itself) - 4 = 2.
    const long nOutside = std::max(0L, nOnline - static_cast<long>(nAllowed));
    return static_cast<unsigned>(std::max(0L, nRunning - 1 - nOutside));
}
