/* Run under wine by the Windows tests: starts a program with an exact
 * command line, as a Windows shell or script hands one over, waits for it
 * and ends with its status. The line is read from a file, in UTF-8, so that
 * no shell or split stands between the test and the program.
 *   launch PROGRAM LINE-FILE */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 120;
    FILE* f = _wfopen(argv[2], L"rb");
    if (!f) return 121;
    char bytes[8192];
    const size_t n = fread(bytes, 1, sizeof bytes - 1, f);
    fclose(f);
    wchar_t line[8192];
    const int nWide = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)n, line, 8191);
    line[nWide] = L'\0';
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(argv[1], line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 122;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 123;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)code;
}
