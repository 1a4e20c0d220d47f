// How many of the processors this process may run on other work keeps
// busy. The machine's count of threads running or ready to run says how
// many there are, not where; on a process kept to some of the processors
// (taskset, a container's CPU set) the threads that /proc shows say where
// each is queued, at the cost of a line read for each thread of the
// machine. Those of another PID namespace are not shown: they are taken to
// run outside the set.
#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/small_file.h"

namespace {

// The fourth field of the load line, "running/threads", counted the moment
// it is read: every thread on a run queue, running or ready, the caller's
// included. -1 where the system does not tell.
long ThreadsRunning() {
    char line[128];
    if (!ReadSmall("/proc/loadavg", line, sizeof line)) return -1;
    const char* p = line;
    for (int field = 0; field < 3; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return -1;
        ++p;
    }
    char* pEnd = nullptr;
    const long nRunning = std::strtol(p, &pEnd, 10);
    return pEnd == p || *pEnd != '/' ? -1 : nRunning;
}

// A thread's stat line: its state, the threads of its process and the
// processor whose queue holds it (fields 3, 20 and 39; the name before them
// may hold blanks and parentheses, and ends at the last ')').
struct ThreadStat {
    char cState = '?';
    long nThreads = 0;
    int iCpu = -1;
};

bool ParseStat(const char* line, ThreadStat& st) {
    const char* p = std::strrchr(line, ')');
    if (p == nullptr || p[1] != ' ') return false;
    p += 2;
    st.cState = *p;
    for (int field = 3; field < 39; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return false;
        ++p;
        if (field + 1 == 20) st.nThreads = std::strtol(p, nullptr, 10);
    }
    st.iCpu = static_cast<int>(std::strtol(p, nullptr, 10));
    return true;
}

// Beyond this many threads the look gives up: it would cost more than the
// threads it could give back.
constexpr long THREADS_LOOKED_AT_MAX = 1024;

// Marks, on the processor of the set that holds it, each thread of another
// process that /proc shows running or ready to run; false where /proc
// cannot be read or shows too many threads.
bool MarkOthersRunning(const cpu_set_t& set, std::vector<bool>& held) {
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return false;
    DIR* const pProc = ::fdopendir(procFd);
    if (pProc == nullptr) {
        ::close(procFd);
        return false;
    }
    const long self = ::getpid();
    long nLooked = 0;
    char line[1024];
    const auto take = [&](const ThreadStat& st) {
        if (st.cState == 'R' && st.iCpu >= 0 && st.iCpu < CPU_SETSIZE && CPU_ISSET(st.iCpu, &set))
            held[static_cast<std::size_t>(st.iCpu)] = true;
    };
    while (const dirent* pEntry = ::readdir(pProc)) {
        char* pEnd = nullptr;
        const long pid = std::strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd == pEntry->d_name || *pEnd != '\0' || pid == self) continue;
        if (++nLooked > THREADS_LOOKED_AT_MAX) break;
        // A process of one thread says it all in its own line; the threads
        // of others are looked at one by one.
        char path[64];
        std::snprintf(path, sizeof path, "%ld/stat", pid);
        ThreadStat st;
        if (!ReadSmall(path, line, sizeof line, procFd) || !ParseStat(line, st))
            continue; // it ended meanwhile
        if (st.nThreads <= 1) {
            take(st);
            continue;
        }
        std::snprintf(path, sizeof path, "%ld/task", pid);
        const int taskFd = ::openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (taskFd < 0) continue;
        DIR* const pTasks = ::fdopendir(taskFd);
        if (pTasks == nullptr) {
            ::close(taskFd);
            continue;
        }
        while (const dirent* pTask = ::readdir(pTasks)) {
            const long tid = std::strtol(pTask->d_name, &pEnd, 10);
            if (pEnd == pTask->d_name || *pEnd != '\0') continue;
            if (++nLooked > THREADS_LOOKED_AT_MAX) break;
            std::snprintf(path, sizeof path, "%ld/stat", tid);
            if (ReadSmall(path, line, sizeof line, taskFd) && ParseStat(line, st)) take(st);
        }
        ::closedir(pTasks);
    }
    ::closedir(pProc);
    return nLooked <= THREADS_LOOKED_AT_MAX;
}

// The processors of the machine outside the nAllowed of the process.
long CpusOutside(unsigned nAllowed) {
    const long nOnline = ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max(0L, nOnline - static_cast<long>(nAllowed));
}

} // namespace

unsigned CpusBusyElsewhere(unsigned nAllowed, bool bMayLook) {
    const long nOthers = ThreadsRunning() - 1;
    if (nOthers <= 0) return 0;
    const long nOutside = CpusOutside(nAllowed);
    // On the whole machine, wherever they are queued, they are queued on the
    // process's processors; up to one each, the processors outside may hold
    // them all.
    if (nOthers <= nOutside) return 0;
    const auto nGuess = static_cast<unsigned>(nOthers - nOutside);
    if (nOutside == 0 || !bMayLook) return nGuess;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return nGuess;
    std::vector<bool> held(CPU_SETSIZE, false);
    if (!MarkOthersRunning(set, held)) return nGuess;
    return static_cast<unsigned>(std::count(held.begin(), held.end(), true));
}

unsigned CpusBusyAtMost(unsigned nAllowed) {
    const long nOthers = ThreadsRunning() - 1;
    if (nOthers <= CpusOutside(nAllowed)) return 0;
    return static_cast<unsigned>(std::min(nOthers, static_cast<long>(nAllowed)));
}
