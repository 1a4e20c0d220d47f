#include <cerrno>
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
