#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int CauseOf(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return CFileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    case ESPIPE:
    case EINVAL:
        return CFileException::badSeek;
    case EIO:
        return CFileException::hardIO;
    default:
        return CFileException::generic;
    }
}

[[noreturn]] void ThrowErrno(int err) {
    throw CFileException(CauseOf(err), err);
}

} // namespace

CFile::~CFile() {
    if (m_hFile != -1 && m_bCloseOnDelete) ::close(m_hFile);
}

bool CFile::Open(const char* pszFileName, unsigned nOpenFlags, CFileException* pError) {
    const int access = (nOpenFlags & modeReadWrite) ? O_RDWR : O_RDONLY;
    int fd;
    do {
        fd = ::open(pszFileName, access | O_NOCTTY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        if (pError) *pError = CFileException(CauseOf(errno), errno);
        return false;
    }
    // A pipe or socket cannot be positioned, and one opened for writing too
    // never reaches its end while this process holds it: a read would wait
    // forever. Refuse it as the system refuses a directory.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        if (pError) *pError = CFileException(CFileException::badSeek, ESPIPE);
        return false;
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    return true;
}

std::size_t CFile::Read(void* pBuf, std::size_t nCount) {
    for (;;) {
        const ssize_t got = ::read(m_hFile, pBuf, nCount);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) ThrowErrno(errno);
    }
}

void CFile::Write(const void* pBuf, std::size_t nCount) {
    for (;;) {
        const ssize_t put = ::write(m_hFile, pBuf, nCount);
        if (put >= 0) {
            if (static_cast<std::size_t>(put) != nCount)
                throw CFileException(CFileException::diskFull, -1);
            return;
        }
        if (errno != EINTR) ThrowErrno(errno);
    }
}

std::int64_t CFile::Seek(std::int64_t lOff) {
    const off_t pos = ::lseek(m_hFile, static_cast<off_t>(lOff), SEEK_CUR);
    if (pos == -1) ThrowErrno(errno);
    return static_cast<std::int64_t>(pos);
}

void CFile::Close() {
    const int fd = m_hFile;
    m_hFile = -1;
    m_bCloseOnDelete = false;
    // On Linux the descriptor is gone even when close is interrupted: no retry.
    if (::close(fd) == -1 && errno != EINTR) ThrowErrno(errno);
}
