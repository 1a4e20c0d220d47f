// The system's small files (/proc, /sys) read whole into a buffer of the
// caller's: no allocation, so that a run short of memory may still ask.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

// Reads the file at path, taken from the folder dirFd (AT_FDCWD: as given),
// into buf of n bytes, ended by a zero; false when it cannot be read.
inline bool ReadSmall(const char* path, char* buf, std::size_t n, int dirFd = AT_FDCWD) {
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    const ssize_t got = ::pread(fd, buf, n - 1, 0);
    ::close(fd);
    if (got < 0) return false;
    buf[got] = '\0';
    return true;
}
