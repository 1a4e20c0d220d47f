#include "platform/thread.h"

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall Entry(void* pThis) {
    CThread::Run(pThis);
    return 0;
}

} // namespace

bool CThread::Start(void (*pfn)(void*), void* pArg) {
    m_pfn = pfn;
    m_pArg = pArg;
    // The stack is reserved at THREAD_STACK, not the executable's default.
    const std::uintptr_t h = _beginthreadex(nullptr, THREAD_STACK, Entry, this,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) return false;
    m_hThread = h;
    m_bRunning = true;
    return true;
}

void CThread::Join() {
    if (!m_bRunning) return;
    const HANDLE h = reinterpret_cast<HANDLE>(m_hThread);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    m_bRunning = false;
}

unsigned CpusAllowed() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
}
