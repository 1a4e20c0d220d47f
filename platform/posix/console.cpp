#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/posix/retry.h"

// Retries partial writes and interruptions, and waits while a descriptor
// left non-blocking is full. Any other error loses this block only: the
// report is lost, the run goes on.
void WriteToStandardOutput(const char* p, std::size_t n) {
    int err;
    TransferAll(n, &err, [p](std::size_t done, std::size_t left) {
        const ssize_t put = ::write(CONSOLE_HANDLE, p + done, left);
        if (put == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{CONSOLE_HANDLE, POLLOUT, 0};
            ::poll(&pfd, 1, -1);
            errno = EINTR; // then once more
        }
        return put;
    });
}

void WriteToErrorOutput(const char* p, std::size_t n) {
    int err;
    TransferAll(n, &err,
                [p](std::size_t done, std::size_t left) { return ::write(2, p + done, left); });
}

bool StandardOutputIsTerminal() {
    return ::isatty(CONSOLE_HANDLE) != 0;
}

bool ErrorOutputIsTerminal() {
    return ::isatty(2) != 0;
}

bool OutputsShareTerminal() {
    struct stat out {
    }, err{};
    return ::isatty(CONSOLE_HANDLE) != 0 && ::isatty(2) != 0 &&
           ::fstat(CONSOLE_HANDLE, &out) == 0 && ::fstat(2, &err) == 0 &&
           out.st_rdev == err.st_rdev;
}

namespace {

// The error output's terminal opened anew, non-blocking: a write there
// returns at once when the terminal takes nothing (its output stopped, or
// nobody reading), where one on the error output itself would wait, and
// the error output's own mode, which other processes share, stays as it is.
// -1 where it cannot be opened.
int TerminalNow() {
    static const int fd = [] {
        char name[PATH_MAX];
        if (::ttyname_r(2, name, sizeof name) != 0) return -1;
        return ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }();
    return fd;
}

} // namespace

bool ErrorOutputInForeground() {
    const pid_t fg = ::tcgetpgrp(2);
    return fg == -1 || fg == ::getpgrp();
}

bool WriteToTerminalNow(const char* p, std::size_t n) {
    int fd = TerminalNow();
    if (fd < 0) {
        // The error output itself, where it takes the bytes now.
        pollfd pfd{2, POLLOUT, 0};
        if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & POLLOUT) == 0) return false;
        fd = 2;
    }
    return ::write(fd, p, n) == static_cast<ssize_t>(n);
}
