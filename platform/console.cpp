#include "platform/console.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// Constant-initialised: usable before any constructor in any file has run.
constinit CConsole theConsole;

namespace {

int nConsoleUsers = 0;

// Writes all of p, retrying partial writes and interruptions. Any other error
// loses this block only: the report is lost, the run goes on.
void WriteAll(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put > 0) {
            p += put;
            n -= static_cast<std::size_t>(put);
        } else if (put == -1 && errno == EINTR) {
            continue;
        } else if (put == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{1, POLLOUT, 0};
            if (::poll(&pfd, 1, -1) == -1 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

} // namespace

CConsoleInit::CConsoleInit() {
    ++nConsoleUsers;
}

CConsoleInit::~CConsoleInit() {
    if (--nConsoleUsers == 0) theConsole.Flush();
}

CConsole& CConsole::operator<<(char c) {
    if (c == '\n')
        Append("\r\n", 2);
    else
        Append(&c, 1);
    return *this;
}

CConsole& CConsole::operator<<(std::int64_t l) {
    char digits[24];
    char* p = digits + sizeof digits;
    // The magnitude as unsigned, so that the most negative value has one too.
    std::uint64_t v = l < 0 ? 0 - static_cast<std::uint64_t>(l) : static_cast<std::uint64_t>(l);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (l < 0) *--p = '-';
    Append(p, static_cast<std::size_t>(digits + sizeof digits - p));
    return *this;
}

void CConsole::Write(const char* p, std::size_t n) {
    while (n > 0) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        if (nl == nullptr) {
            Append(p, n);
            return;
        }
        const std::size_t run = static_cast<std::size_t>(nl - p);
        Append(p, run);
        Append("\r\n", 2);
        p += run + 1;
        n -= run + 1;
    }
}

void CConsole::AppendSlow(const char* p, std::size_t n) {
    while (n > 0) {
        const std::size_t k = n < CONSOLE_BLOCK - m_nUsed ? n : CONSOLE_BLOCK - m_nUsed;
        std::memcpy(m_buf + m_nUsed, p, k);
        m_nUsed += k;
        p += k;
        n -= k;
        if (m_nUsed == CONSOLE_BLOCK) Flush();
    }
}

void CConsole::Flush() {
    if (m_nUsed > 0) WriteAll(m_buf, m_nUsed);
    m_nUsed = 0;
}
