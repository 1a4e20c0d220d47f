#include <windows.h>

#include "platform/console.h"
#include "platform/console_system.h"

namespace {

// Writes all of p to handle h, in binary: CRLF stays CRLF to a file, a pipe
// or a console. A missing or invalid handle, or any other error, loses these
// bytes only.
void WriteAll(HANDLE h, const char* p, std::size_t n) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (n > 0) {
        const DWORD ask = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD put = 0;
        if (!WriteFile(h, p, ask, &put, nullptr) || put == 0) return;
        p += put;
        n -= put;
    }
}

} // namespace

void WriteToStandardOutput(const char* p, std::size_t n) {
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), p, n);
}

void WriteToErrorOutput(const char* p, std::size_t n) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), p, n);
}

bool StandardOutputIsTerminal() {
    const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

namespace {

bool IsConsole(DWORD nStd) {
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(nStd);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

} // namespace

bool ErrorOutputIsTerminal() {
    return IsConsole(STD_ERROR_HANDLE);
}

bool OutputsShareTerminal() {
    // A process has one console: two handles on consoles are on that one.
    return IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE);
}

bool ErrorOutputInForeground() {
    return true;
}

bool WriteToTerminalNow(const char* p, std::size_t n) {
    WriteToErrorOutput(p, n);
    return true;
}
