#include "platform/process.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <windows.h>

#include "platform/file.h"

namespace {

// The status Windows gives a program that Ctrl-C ended.
constexpr unsigned STATUS_INTERRUPTED = 0xC000013A;

// An interrupt came: Ctrl-C, Ctrl-Break, or the console window closing.
std::atomic<bool> bInterrupted{false};

// The file to flush before an interrupted end.
CFile* pMasked = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    bInterrupted = true;
    // Windows ends the process as soon as a close, log-off or shut-down
    // handler returns: this one waits, for the few seconds Windows gives,
    // until the scan ends the run at its next safe point.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

void InstallAbortHandler() {
    // A fault is this program's to report, not a dialog's.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    std::set_terminate(AbortProcess);
}

void OpenStandardDescriptors() {
    // A missing standard handle is no descriptor the file could take: the
    // report written to it is lost, nothing more.
}

void IgnoreFileSizeSignal() {}

void IgnoreBrokenPipe() {
    // A write to a pipe whose reader has gone fails; it ends nothing.
}

void SilenceErrorOutput() {
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nul);
}

void DeferInterrupts(CFile& file) {
    pMasked = &file;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void EndIfInterrupted() {
    if (!bInterrupted.load(std::memory_order_relaxed)) return;
    FlushBeforeInterruptedEnd(pMasked);
    std::_Exit(static_cast<int>(STATUS_INTERRUPTED));
}
