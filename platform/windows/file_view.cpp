#include <windows.h>

#include "platform/file_view.h"
#include "platform/file_view_system.h"

namespace {

// A page of the view that cannot be read or written raises an in-page
// error; wine raises an access violation for a page past the end of a file
// shortened under the view. Either, at an address inside the view, is the
// view's fault.
LONG CALLBACK OnPageError(EXCEPTION_POINTERS* pInfo) {
    const EXCEPTION_RECORD& r = *pInfo->ExceptionRecord;
    Guard* g = tGuard;
    const bool bPage =
        r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR || r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
    if (g != nullptr && bPage && r.NumberParameters >= 2 &&
        g->Holds(reinterpret_cast<const void*>(r.ExceptionInformation[1])))
        __builtin_longjmp(g->env, 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallPageErrorHandler() {
    static const PVOID handler = AddVectoredExceptionHandler(1, OnPageError);
    (void)handler;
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

bool CFileView::MapForReading(std::int64_t, std::size_t, std::int64_t) {
    // Reads, which no measurement here has shown slower.
    return false;
}

bool FlushViewStores(void* p, std::size_t n) {
    return FlushViewOfFile(p, n) != 0;
}

// The system writes a view's pages behind as it chooses, and the sync
// writes the rest: a view here spans a window alone.
void CFileView::WriteBehind(std::int64_t, std::int64_t) {}

void CFileView::UnmapSystem() {
    UnmapViewOfFile(m_p);
}
