// Drops a file's pages from the page cache, so that the next read of it
// comes from the device:   drop_cache FILE...
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            std::perror(argv[i]);
            status = 1;
        }
        if (fd >= 0) close(fd);
    }
    return status;
}
