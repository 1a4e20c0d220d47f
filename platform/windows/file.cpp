#include "platform/file.h"

#include <utility>
#include <windows.h>

#include "platform/windows/wide.h"

namespace {

HANDLE Handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

[[noreturn]] void ThrowLastError() {
    throw CFileException(static_cast<long>(GetLastError()));
}

OVERLAPPED At(std::int64_t lPos) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(lPos));
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(lPos) >> 32);
    return ov;
}

// The largest count one ReadFile or WriteFile is asked for.
constexpr std::size_t IO_MAX = 1 << 30;

} // namespace

CFileName::CFileName(std::string sName) : sShown(std::move(sName)), sWide(Widen(sShown, CP_ACP)) {}

CFile::~CFile() {
    if (m_hFile != -1 && m_bCloseOnDelete) CloseHandle(Handle(m_hFile));
}

void CFile::LeaveCacheAsFound() {
    // The cache manager keeps a file read once in order on its standby
    // list, behind what other processes use: nothing to do here.
}

bool CFile::Open(const CFileName& name, unsigned nOpenFlags, CFileException* pError) {
    // Shared as a POSIX open is: others may read, write, rename and delete
    // it meanwhile. An existing file only; never created or truncated.
    const DWORD access =
        (nOpenFlags & modeReadWrite) != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE h = CreateFileW(name.sWide.c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (pError) *pError = CFileException(GetLastError());
        return false;
    }
    // A pipe cannot be positioned, and one opened for writing too never
    // reaches its end while this process holds it: refused.
    if (GetFileType(h) == FILE_TYPE_PIPE) {
        CloseHandle(h);
        if (pError) *pError = CFileException(ERROR_BAD_FILE_TYPE);
        return false;
    }
    m_hFile = reinterpret_cast<std::intptr_t>(h);
    m_bCloseOnDelete = true;
    m_bWritten = false;
    m_lPos = 0;
    return true;
}

std::size_t CFile::Read(void* pBuf, std::size_t nCount) {
    const std::size_t got = ReadAt(pBuf, nCount, m_lPos);
    m_lPos += static_cast<std::int64_t>(got);
    return got;
}

std::size_t CFile::ReadAt(void* pBuf, std::size_t nCount, std::int64_t lPos) {
    auto* p = static_cast<unsigned char*>(pBuf);
    std::size_t done = 0;
    while (done < nCount) {
        OVERLAPPED ov = At(lPos + static_cast<std::int64_t>(done));
        const DWORD ask = static_cast<DWORD>(std::min(nCount - done, IO_MAX));
        DWORD got = 0;
        if (!ReadFile(Handle(m_hFile), p + done, ask, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            ThrowLastError();
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::size_t CFile::WriteAt(const void* pBuf, std::size_t nCount, std::int64_t lPos) {
    OVERLAPPED ov = At(lPos);
    DWORD put = 0;
    if (!WriteFile(Handle(m_hFile), pBuf, static_cast<DWORD>(std::min(nCount, IO_MAX)), &put, &ov))
        ThrowLastError();
    if (put > 0) m_bWritten = true;
    return put;
}

void CFile::SeekTo(std::int64_t lPos) {
    m_lPos = lPos;
}

std::int64_t CFile::RegularSize() const {
    LARGE_INTEGER size{};
    if (GetFileType(Handle(m_hFile)) != FILE_TYPE_DISK || !GetFileSizeEx(Handle(m_hFile), &size))
        return -1;
    return size.QuadPart;
}

double CFile::CachedShare() const {
    // The cache manager does not tell: taken as all cached.
    return 1;
}

bool CFile::ReadFaultAllocates() const {
    // A view's read of a sparse file's unallocated range gives it no
    // clusters.
    return false;
}

std::int64_t CFile::StoredSize() const {
    return RegularSize();
}

bool CFile::IsSameFile(int nStd) const {
    const HANDLE theirs = GetStdHandle(nStd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (theirs == nullptr || theirs == INVALID_HANDLE_VALUE) return false;
    if (GetFileType(Handle(m_hFile)) != FILE_TYPE_DISK || GetFileType(theirs) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return GetFileInformationByHandle(Handle(m_hFile), &a) &&
           GetFileInformationByHandle(theirs, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

CDataExtent CFile::DataFrom(std::int64_t lPos) {
    // Read as data throughout: holes read as zeros and take nothing.
    return CDataExtent{lPos, INT64_MAX, false};
}

void CFile::Sync() {
    if (!m_bWritten) return;
    m_bWritten = false;
    // The stores of a view reach the file through FlushViewOfFile first:
    // FlushFileBuffers alone leaves them where they are.
    if (!ViewsFlushed()) throw CFileException(ERROR_WRITE_FAULT);
    const HANDLE h = Handle(m_hFile);
    // Stores through a view may leave the last-write time as it was; a time
    // that cannot be set loses no byte, and the flush goes on.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(h, nullptr, nullptr, &now);
    // A device that keeps nothing to flush is not a fault.
    if (!FlushFileBuffers(h) && GetLastError() != ERROR_INVALID_FUNCTION &&
        GetLastError() != ERROR_INVALID_HANDLE)
        ThrowLastError();
}

void CFile::Close() {
    const HANDLE h = Handle(m_hFile);
    try {
        Sync();
    } catch (const CFileException&) {
        m_hFile = -1;
        m_bCloseOnDelete = false;
        CloseHandle(h);
        throw;
    }
    m_hFile = -1;
    m_bCloseOnDelete = false;
    if (!CloseHandle(h)) ThrowLastError();
}
