// How many of the processors this process may run on other work keeps
// busy. The machine's count of threads running or ready to run says how
// many there are, not where; on a process kept to some of the processors
// (taskset, a container's CPU set) the threads that /proc shows say where
// each is queued, at the cost of a line read for each thread looked at,
// the newest first, until as many as the count are found. Those of another
// PID namespace are not shown: they are taken to run outside the set.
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

// Hands take the stat line of each thread in folder dirFd (a process's
// task folder), which it closes. Each counts towards nLooked, and the
// reading stops once bDone() holds.
template <typename Take, typename Done>
void TakeTasks(int dirFd, long& nLooked, Take&& take, Done&& bDone) {
    DIR* const pTasks = ::fdopendir(dirFd);
    if (pTasks == nullptr) {
        ::close(dirFd);
        return;
    }
    char line[1024];
    char path[64];
    while (const dirent* pTask = ::readdir(pTasks)) {
        char* pEnd = nullptr;
        const long tid = std::strtol(pTask->d_name, &pEnd, 10);
        if (pEnd == pTask->d_name || *pEnd != '\0') continue;
        if (bDone() || ++nLooked > THREADS_LOOKED_AT_MAX) break;
        std::snprintf(path, sizeof path, "%ld/stat", tid);
        ThreadStat st;
        if (ReadSmall(path, line, sizeof line, dirFd) && ParseStat(line, st)) take(st);
    }
    ::closedir(pTasks);
}

// How many threads of this process the system runs or holds ready to run,
// the caller's included; at least 1.
long OwnThreadsRunning() {
    const int taskFd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0) return 1;
    long nLooked = 0, nRunning = 0;
    TakeTasks(
        taskFd, nLooked, [&](const ThreadStat& st) { nRunning += st.cState == 'R'; },
        [] { return false; });
    return std::max(1L, nRunning);
}

// Marks, on the processor of the set that holds it, each thread of another
// process that /proc shows running or ready to run, until it has found
// nToFind of them, wherever they run (what the run queues held a moment
// before): the newest processes first, the highest numbers, since work that
// keeps processors busy was most often started lately, and most processes
// of a machine, its kernel's threads, sleep. False where /proc cannot be
// read or shows too many threads.
bool MarkOthersRunning(const cpu_set_t& set, std::vector<bool>& held, long nToFind) {
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return false;
    DIR* const pProc = ::fdopendir(procFd);
    if (pProc == nullptr) {
        ::close(procFd);
        return false;
    }
    const long self = ::getpid();
    long pids[THREADS_LOOKED_AT_MAX];
    long nPids = 0;
    while (const dirent* pEntry = ::readdir(pProc)) {
        char* pEnd = nullptr;
        const long pid = std::strtol(pEntry->d_name, &pEnd, 10);
        if (pEnd == pEntry->d_name || *pEnd != '\0' || pid == self) continue;
        if (nPids == THREADS_LOOKED_AT_MAX) {
            ::closedir(pProc);
            return false;
        }
        pids[nPids++] = pid;
    }
    std::sort(pids, pids + nPids, [](long a, long b) { return a > b; });
    long nLooked = 0, nFound = 0;
    char line[1024];
    const auto take = [&](const ThreadStat& st) {
        if (st.cState != 'R') return;
        ++nFound;
        if (st.iCpu >= 0 && st.iCpu < CPU_SETSIZE && CPU_ISSET(st.iCpu, &set))
            held[static_cast<std::size_t>(st.iCpu)] = true;
    };
    const auto bDone = [&] { return nFound >= nToFind; };
    for (long i = 0; i < nPids && !bDone(); ++i) {
        if (++nLooked > THREADS_LOOKED_AT_MAX) break;
        // A process of one thread says it all in its own line; the threads
        // of others are looked at one by one.
        char path[64];
        std::snprintf(path, sizeof path, "%ld/stat", pids[i]);
        ThreadStat st;
        if (!ReadSmall(path, line, sizeof line, procFd) || !ParseStat(line, st))
            continue; // it ended meanwhile
        if (st.nThreads <= 1) {
            take(st);
            continue;
        }
        std::snprintf(path, sizeof path, "%ld/task", pids[i]);
        const int taskFd = ::openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (taskFd >= 0) TakeTasks(taskFd, nLooked, take, bDone);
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
    // Where it may look, the process's own threads may be running too (a
    // search's first ones): they are not other work.
    const long nOthers = ThreadsRunning() - (bMayLook ? OwnThreadsRunning() : 1);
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
    if (!MarkOthersRunning(set, held, nOthers)) return nGuess;
    return static_cast<unsigned>(std::count(held.begin(), held.end(), true));
}

unsigned CpusBusyAtMost(unsigned nAllowed) {
    const long nOthers = ThreadsRunning() - 1;
    if (nOthers <= CpusOutside(nAllowed)) return 0;
    return static_cast<unsigned>(std::min(nOthers, static_cast<long>(nAllowed)));
}
