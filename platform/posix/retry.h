// The two ways a system call is retried: again while a signal interrupts
// it, and on and on while a transfer moves fewer bytes than asked.
#pragma once

#include <cerrno>
#include <cstddef>

// call() again while it fails with EINTR; its result otherwise.
template <typename Call> auto RetryInterrupted(Call&& call) {
    for (;;) {
        const auto r = call();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

// Moves n bytes through calls of step(done, left), each of which moves some
// of the left bytes from done on and returns how many, 0 or -1 with errno
// as read and write do. Retried while interrupted or short; stops when all
// are moved, a call moves none (the end of a file, a device that takes
// nothing) or one fails. Returns the bytes moved; *pError is then 0 or the
// errno of the failed call.
template <typename Step> std::size_t TransferAll(std::size_t n, int* pError, Step&& step) {
    std::size_t done = 0;
    *pError = 0;
    while (done < n) {
        const auto r = step(done, n - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            *pError = errno;
            break;
        }
    }
    return done;
}
