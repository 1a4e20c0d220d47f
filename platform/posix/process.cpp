#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/posix/held_signal.h"

namespace {

// The signals whose default action ends the process and that come from
// outside it: held during "/w". The real-time ones are added at run time.
constexpr int INTERRUPTS[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPROF, SIGVTALRM,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The signals that are the program's own faults when the kernel raises them
// (a bad address, a bus error, a trap, a refused system call) or its own
// abort, and that another process can send all the same: held only when
// sent from outside, during "/w". SIGBUS is left to the views' handler,
// which asks HoldSentSignal in its turn.
constexpr int FAULTS[] = {SIGSEGV, SIGABRT, SIGTRAP, SIGSYS};

// Whether "/w" holds the signals: set once, before the scan.
std::atomic<bool> bHolding{false};

// The file to flush before an interrupted end.
CFile* pMasked = nullptr;

// The first interrupt that came, or 0. Lock-free, so the handler may set it.
std::atomic<int> nInterrupt{0};
#if defined(__arm__) && __ARM_ARCH < 6
// No compare-and-swap instruction before ARMv6: the compiler calls libgcc's,
// which is the kernel's lock-free helper (__kuser_cmpxchg).
#else
static_assert(std::atomic<int>::is_always_lock_free);
#endif

void OnInterrupt(int sig) {
    int none = 0;
    nInterrupt.compare_exchange_strong(none, sig);
}

// A fault of the program's own, or its own abort, ends it at once by the
// default action: the fault repeats when the handler returns, the raised
// signal is taken as soon as it does.
void OnFault(int sig, siginfo_t* si, void*) {
    if (HoldSentSignal(sig, si)) return;
    std::signal(sig, SIG_DFL);
    if (si->si_code <= 0) std::raise(sig);
}

void Defer(int sig, bool bFault) {
    struct sigaction sa {};
    if (bFault) {
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO;
    } else {
        sa.sa_handler = OnInterrupt;
    }
    sigemptyset(&sa.sa_mask);
    // A read or a wait that the signal cuts short starts again; the loops
    // look at the flag between their steps.
    sa.sa_flags |= SA_RESTART;
    // One the shell started ignored stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

} // namespace

bool HoldSentSignal(int sig, const siginfo_t* si) {
    // Sent by kill, tkill or sigqueue (a code of 0 or less), and not by this
    // process itself, as abort and raise send theirs.
    if (!bHolding.load(std::memory_order_relaxed) || si->si_code > 0 || si->si_pid == ::getpid())
        return false;
    OnInterrupt(sig);
    return true;
}

void InstallAbortHandler() {
    // A file or memory error that nothing catches reaches std::terminate
    // without unwinding, and so ends here.
    std::set_terminate(AbortProcess);
}

void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, since those below are open.
        if (::open("/dev/null", O_RDWR) != fd) AbortProcess();
    }
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void IgnoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void SilenceErrorOutput() {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd == -1 || ::dup2(fd, 2) != 2) ::close(2); // closed, it writes nowhere either
    if (fd > 2) ::close(fd);
}

void DeferInterrupts(CFile& file) {
    pMasked = &file;
    bHolding.store(true, std::memory_order_relaxed);
    for (const int sig : INTERRUPTS) Defer(sig, false);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Defer(sig, false);
#endif
    for (const int sig : FAULTS) Defer(sig, true);
    Defer(SIGBUS, true); // until a view takes it over
}

void EndIfInterrupted() {
    const int sig = nInterrupt.load(std::memory_order_relaxed);
    if (sig == 0) return;
    // The file may be closed already, when the signal came at the very end.
    FlushBeforeInterruptedEnd(pMasked);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    ::_exit(128 + sig); // not reached: the default action ends the process
}
