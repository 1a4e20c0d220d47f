#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/file.h"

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

// The file to flush before an interrupted end.
CFile* pMasked = nullptr;

// The first interrupt that came, or 0. Lock-free, so the handler may set it.
std::atomic<int> nInterrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int sig) {
    int none = 0;
    nInterrupt.compare_exchange_strong(none, sig);
}

void Defer(int sig) {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // A read or a wait that the signal cuts short starts again; the loops
    // look at the flag between their steps.
    sa.sa_flags = SA_RESTART;
    // One the shell started ignored stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

} // namespace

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
    for (const int sig : INTERRUPTS) Defer(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Defer(sig);
#endif
}

void EndIfInterrupted() {
    const int sig = nInterrupt.load(std::memory_order_relaxed);
    if (sig == 0) return;
    // The masks made reach the device before the report names them. The
    // file may be closed already, when the signal came at the very end.
    try {
        if (pMasked != nullptr && pMasked->IsOpen()) pMasked->Sync();
    } catch (const CFileException&) {
        AbortProcess();
    }
    theConsole.Flush();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    ::_exit(128 + sig); // not reached: the default action ends the process
}
