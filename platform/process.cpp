#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console.h"

namespace {

constexpr char ABNORMAL_TEXT[] = "\r\nabnormal program termination\r\n";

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

void ExitProcess(int nStatus) {
    theConsole.Flush();
    std::exit(nStatus & 0xFF);
}

void AbortProcess() {
    // Full blocks count as written already; only the last, partial one is
    // lost.
    theConsole.FlushFullBlocks();
    const char* p = ABNORMAL_TEXT;
    std::size_t n = sizeof ABNORMAL_TEXT - 1;
    while (n > 0) {
        const ssize_t put = ::write(2, p, n);
        if (put == -1 && errno == EINTR) continue;
        if (put <= 0) break; // nothing more can be done; still end as promised
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    ::_exit(3);
}
