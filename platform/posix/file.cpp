#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/posix/retry.h"

namespace {

[[noreturn]] void ThrowErrno(int err) {
    throw CFileException(CFileException::generic, err);
}

} // namespace

CFileName::CFileName(std::string sName) : sShown(std::move(sName)) {}

CFileName FileNameArgument(int argc, char** argv, int nArg) {
    return CFileName(nArg < argc ? argv[nArg] : "");
}

CFile::~CFile() {
    if (m_hFile != -1 && m_bCloseOnDelete) ::close(static_cast<int>(m_hFile));
}

bool CFile::Open(const CFileName& name, unsigned /*nOpenFlags*/, CFileException* pError) {
    const int fd = RetryInterrupted(
        [&] { return ::open(name.sShown.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); });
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
    const ssize_t got = RetryInterrupted([&] { return ::read(m_hFile, pBuf, nCount); });
    if (got < 0) ThrowErrno(errno);
    return static_cast<std::size_t>(got);
}

std::size_t CFile::ReadAt(void* pBuf, std::size_t nCount, std::int64_t lPos) {
    auto* p = static_cast<unsigned char*>(pBuf);
    int err;
    const std::size_t done = TransferAll(nCount, &err, [&](std::size_t at, std::size_t left) {
        return ::pread(m_hFile, p + at, left,
                       static_cast<off_t>(lPos + static_cast<std::int64_t>(at)));
    });
    if (err != 0) ThrowErrno(err);
    return done;
}

std::size_t CFile::WriteAt(const void* pBuf, std::size_t nCount, std::int64_t lPos) {
    const ssize_t put =
        RetryInterrupted([&] { return ::pwrite(m_hFile, pBuf, nCount, static_cast<off_t>(lPos)); });
    if (put < 0) ThrowErrno(errno);
    if (put > 0) m_bWritten = true;
    return static_cast<std::size_t>(put);
}

void CFile::SeekTo(std::int64_t lPos) {
    if (::lseek(m_hFile, static_cast<off_t>(lPos), SEEK_SET) == -1) ThrowErrno(errno);
}

std::int64_t CFile::RegularSize() const {
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool CFile::IsSameFile(int nStd) const {
    struct stat mine {};
    struct stat theirs {};
    return ::fstat(m_hFile, &mine) == 0 && ::fstat(nStd, &theirs) == 0 && S_ISREG(mine.st_mode) &&
           mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void CFile::Close() {
    const int fd = static_cast<int>(m_hFile);
    const bool bWritten = m_bWritten;
    m_hFile = -1;
    m_bCloseOnDelete = false;
    m_bWritten = false;
    if (bWritten) {
        const int rc = RetryInterrupted([&] { return ::fdatasync(fd); });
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
