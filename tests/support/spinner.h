// Processes that keep one processor busy, for the tests of other work on
// the machine (Linux only).
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// A process that spins on processor iCpu alone until it is killed; with
// bIdle at the idle policy, so that the system puts other work beside it,
// while it still counts among the threads that run.
inline pid_t SpinOn(int iCpu, bool bIdle = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(iCpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(1);
        if (bIdle) {
            const sched_param none{};
            sched_setscheduler(0, SCHED_IDLE, &none);
        }
        for (;;) {
        }
    }
    return pid;
}

// Kills and waits for each of pids.
inline void KillAll(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
