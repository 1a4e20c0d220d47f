#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno(int err) {
    throw CFileException(CFileException::generic, err);
}

} // namespace

CFile::~CFile() {
    if (m_hFile != -1 && m_bCloseOnDelete) ::close(m_hFile);
}

bool CFile::Open(const char* pszFileName, unsigned /*nOpenFlags*/, CFileException* pError) {
    int fd;
    do {
        fd = ::open(pszFileName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        if (pError) *pError = CFileException(CFileException::generic, errno);
        return false;
    }
    // A pipe or socket cannot be positioned, and one opened for writing too
    // never reaches its end while this process holds it: a read would wait
    // forever. Refuse it as the system refuses a directory.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        if (pError) *pError = CFileException(CFileException::generic, ESPIPE);
        return false;
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    m_bWritten = false;
    return true;
}

std::size_t CFile::Read(void* pBuf, std::size_t nCount) {
    for (;;) {
        const ssize_t got = ::read(m_hFile, pBuf, nCount);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) ThrowErrno(errno);
    }
}

std::size_t CFile::ReadAt(void* pBuf, std::size_t nCount, std::int64_t lPos) {
    auto* p = static_cast<unsigned char*>(pBuf);
    std::size_t done = 0;
    while (done < nCount) {
        const ssize_t got =
            ::pread(m_hFile, p + done, nCount - done, static_cast<off_t>(lPos) + done);
        if (got == 0) break;
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (errno != EINTR)
            ThrowErrno(errno);
    }
    return done;
}

std::size_t CFile::WriteAt(const void* pBuf, std::size_t nCount, std::int64_t lPos) {
    for (;;) {
        const ssize_t put = ::pwrite(m_hFile, pBuf, nCount, static_cast<off_t>(lPos));
        if (put > 0) m_bWritten = true;
        if (put >= 0) return static_cast<std::size_t>(put);
        if (errno != EINTR) ThrowErrno(errno);
    }
}

void CFile::SeekTo(std::int64_t lPos) {
    if (::lseek(m_hFile, static_cast<off_t>(lPos), SEEK_SET) == -1) ThrowErrno(errno);
}

std::int64_t CFile::RegularSize() const {
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool CFile::IsSameFile(int fd) const {
    struct stat mine {};
    struct stat theirs {};
    return ::fstat(m_hFile, &mine) == 0 && ::fstat(fd, &theirs) == 0 && S_ISREG(mine.st_mode) &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void CFile::Close() {
    const int fd = m_hFile;
    const bool bWritten = m_bWritten;
    m_hFile = -1;
    m_bCloseOnDelete = false;
    m_bWritten = false;
    if (bWritten) {
        int rc;
        do {
            rc = ::fdatasync(fd);
        } while (rc == -1 && errno == EINTR);
        // A device that keeps nothing to flush (EINVAL, EROFS) is not a fault.
        if (rc == -1 && errno != EINVAL && errno != EROFS) {
            const int err = errno;
            ::close(fd);
            ThrowErrno(err);
        }
    }
    // On Linux the descriptor is gone even when close is interrupted: no retry.
    if (::close(fd) == -1 && errno != EINTR) ThrowErrno(errno);
}
