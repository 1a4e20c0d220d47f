#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace {

constexpr char ABNORMAL_TEXT[] = "\r\nabnormal program termination\r\n";

// Installed before main: a file or memory error that escapes every handler
// reaches std::terminate without unwinding, and so ends here.
[[maybe_unused]] const std::terminate_handler replacedHandler = std::set_terminate(AbortProcess);

} // namespace

void ExitProcess(int nStatus) {
    std::exit(nStatus & 0xFF);
}

void AbortProcess() {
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
