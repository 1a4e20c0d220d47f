#include <atomic>
#include <windows.h>

#include "platform/file_view.h"
#include "platform/file_view_system.h"

namespace {

// The view a thread is touching, and where its access resumes when a page
// of it faults. The builtin jump restores the frame without unwinding,
// which a jump out of an exception handler needs.
struct Guard {
    const unsigned char* pLow;
    const unsigned char* pHigh;
    void* env[5];
};

thread_local Guard* tGuard = nullptr;

LONG CALLBACK OnPageError(EXCEPTION_POINTERS* pInfo) {
    const EXCEPTION_RECORD& r = *pInfo->ExceptionRecord;
    Guard* g = tGuard;
    if (g != nullptr && r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR && r.NumberParameters >= 2) {
        const auto* a = reinterpret_cast<const unsigned char*>(r.ExceptionInformation[1]);
        if (a >= g->pLow && a < g->pHigh) __builtin_longjmp(g->env, 1);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallPageErrorHandler() {
    static const PVOID handler = AddVectoredExceptionHandler(1, OnPageError);
    (void)handler;
}

void Arm(Guard* g) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuard = g;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Runs pfn inside g; false when a page of the view faulted.
bool __attribute__((noinline)) RunInside(Guard& g, void (*pfn)(void*), void* pArg) {
    if (__builtin_setjmp(g.env) != 0) return false;
    Arm(&g);
    pfn(pArg);
    return true;
}

} // namespace

bool GuardedCall(const unsigned char* pLow, const unsigned char* pHigh, void (*pfn)(void*),
                 void* pArg) {
    InstallPageErrorHandler();
    Guard g;
    g.pLow = pLow;
    g.pHigh = pHigh;
    const bool bDone = RunInside(g, pfn, pArg);
    Arm(nullptr);
    return bDone;
}

std::size_t PageSize() {
    static const std::size_t n = [] {
        SYSTEM_INFO si{};
        GetSystemInfo(&si);
        return static_cast<std::size_t>(si.dwPageSize);
    }();
    return n;
}

bool CFileView::Map(std::int64_t lOffset, std::size_t nBytes) {
    Unmap();
    // A view may not reach past the end: mapping a larger section would
    // lengthen the file. While a view is mapped the system refuses to
    // shorten the file, so a store never lands past its end.
    const std::int64_t lSize = m_file.RegularSize();
    if (lSize <= lOffset) return false;
    if (static_cast<std::uint64_t>(lSize - lOffset) < nBytes)
        nBytes = static_cast<std::size_t>(lSize - lOffset);
    const HANDLE hSection = CreateFileMappingW(reinterpret_cast<HANDLE>(m_file.m_hFile), nullptr,
                                               PAGE_READWRITE, 0, 0, nullptr);
    if (hSection == nullptr) return false;
    const auto off = static_cast<std::uint64_t>(lOffset);
    void* p = MapViewOfFile(hSection, FILE_MAP_READ | FILE_MAP_WRITE, static_cast<DWORD>(off >> 32),
                            static_cast<DWORD>(off), nBytes);
    CloseHandle(hSection); // the view keeps the section
    return Keep(p, lOffset, nBytes);
}

bool CFileView::MapForReading(std::int64_t, std::size_t, long* pnFaults) {
    // Reads, which no measurement here has shown slower.
    *pnFaults = 0;
    return false;
}

void CFileView::Unmap() {
    if (m_p != nullptr) UnmapViewOfFile(m_p);
    m_p = nullptr;
    m_nBytes = 0;
}
