#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#ifdef __linux__
#include <linux/loop.h>
#endif

#include "platform/file_view.h"
#include "platform/posix/cache_snapshot.h"
#include "platform/posix/retry.h"

#ifndef RWF_DONTCACHE
#define RWF_DONTCACHE 0x00000080 // Linux 6.14
#endif

namespace {

// The bytes of storage a file of st holds, and whether that is less than
// its size: a sparse file, whose holes hold none.
std::int64_t StoredBytes(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}
bool IsSparse(const struct stat& st) {
    return StoredBytes(st) < static_cast<std::int64_t>(st.st_size);
}

[[noreturn]] void ThrowErrno(int err) {
    throw CFileException(err);
}

// Whether the block device open on fd is a loop device whose backing file is
// the file of st: what is written to it lands in that file.
bool LoopDeviceOver(int fd, const struct stat& st) {
#ifdef LOOP_GET_STATUS64
    loop_info64 info{};
    return ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 &&
           info.lo_device == static_cast<std::uint64_t>(st.st_dev) &&
           info.lo_inode == static_cast<std::uint64_t>(st.st_ino);
#else
    (void)fd;
    (void)st;
    return false;
#endif
}

} // namespace

CFileName::CFileName(std::string sName) : sShown(std::move(sName)) {}

CFile::~CFile() {
    // The snapshot drops the last reads' pages through the descriptor.
    delete m_pSnapshot;
    if (m_hFile != -1 && m_bCloseOnDelete) ::close(static_cast<int>(m_hFile));
}

void CFile::LeaveCacheAsFound() {
    if (m_pSnapshot == nullptr) m_pSnapshot = new CCacheSnapshot(static_cast<int>(m_hFile));
    m_cache.store(CacheUse::dropBehind);
}

std::int64_t CFile::ReadAtOnce(void* pBuf, std::size_t nCount, std::int64_t lPos) {
    const int fd = static_cast<int>(m_hFile);
    const auto ReadPlain = [&] {
        return lPos < 0 ? ::read(fd, pBuf, nCount)
                        : ::pread(fd, pBuf, nCount, static_cast<off_t>(lPos));
    };
    if (m_cache.load(std::memory_order_relaxed) == CacheUse::dropBehind) {
        const std::int64_t lAt =
            lPos >= 0 ? lPos : static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR));
        if (m_pSnapshot->Before(lAt, lAt + static_cast<std::int64_t>(nCount))) {
            const ssize_t got = ReadPlain();
            if (got > 0) m_pSnapshot->After(lAt, lAt + got);
            return got;
        }
        // The system does not tell what it caches: the kernel is asked to
        // drop what each read brings in, from here on.
        m_cache.store(CacheUse::dropOnRead);
    }
    if (m_cache.load(std::memory_order_relaxed) == CacheUse::dropOnRead) {
        iovec iov{pBuf, nCount};
        const ssize_t got = ::preadv2(fd, &iov, 1, static_cast<off_t>(lPos), RWF_DONTCACHE);
        if (got >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS)) return got;
        // Nor does it drop: the reads go on as usual.
        m_cache.store(CacheUse::normal);
    }
    return ReadPlain();
}

bool CFile::Open(const CFileName& name, unsigned nOpenFlags, CFileException* pError) {
    const int mode = (nOpenFlags & modeReadWrite) != 0 ? O_RDWR : O_RDONLY;
    const int fd =
        RetryInterrupted([&] { return ::open(name.sShown.c_str(), mode | O_NOCTTY | O_CLOEXEC); });
    if (fd == -1) {
        if (pError) *pError = CFileException(errno);
        return false;
    }
    // A pipe or socket cannot be positioned, and one opened for writing too
    // never reaches its end while this process holds it: a read would wait
    // forever. Refuse it as the system refuses a directory.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        ::close(fd);
        if (pError) *pError = CFileException(ESPIPE);
        return false;
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    m_bWritten = false;
    return true;
}

std::size_t CFile::Read(void* pBuf, std::size_t nCount) {
    const std::int64_t got = RetryInterrupted([&] { return ReadAtOnce(pBuf, nCount, -1); });
    if (got < 0) ThrowErrno(errno);
    return static_cast<std::size_t>(got);
}

std::size_t CFile::ReadAt(void* pBuf, std::size_t nCount, std::int64_t lPos) {
    auto* p = static_cast<unsigned char*>(pBuf);
    int err;
    const std::size_t done = TransferAll(nCount, &err, [&](std::size_t at, std::size_t left) {
        return ReadAtOnce(p + at, left, lPos + static_cast<std::int64_t>(at));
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

CDataExtent CFile::DataFrom(std::int64_t lPos) {
    const int fd = static_cast<int>(m_hFile);
    // A file with storage for all its bytes has no hole to look for, and
    // some file systems (tmpfs) find the first hole by walking every page.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !IsSparse(st))
        return CDataExtent{lPos, INT64_MAX, true};
    const off_t lData = ::lseek(fd, static_cast<off_t>(lPos), SEEK_DATA);
    // ENXIO: holes only from lPos to the end, or lPos is past it. Anything
    // else (a system or file system without SEEK_DATA, a device that
    // cannot seek): all is data.
    if (lData == -1)
        return errno == ENXIO ? CDataExtent{-1, -1, true} : CDataExtent{lPos, INT64_MAX, false};
    const off_t lHole = ::lseek(fd, lData, SEEK_HOLE);
    return CDataExtent{lData, lHole == -1 ? INT64_MAX : lHole, true};
}

double CFile::CachedShare() const {
    // Sixteen stretches of 1 MiB, evenly spread. In a sparse file only the
    // data's pages are counted: a hole has nothing to cache, and a read of
    // the data before it leaves its pages uncached.
    constexpr std::int64_t SAMPLES = 16, STRETCH = 1 << 20;
    const int fd = static_cast<int>(m_hFile);
    const std::int64_t lSize = RegularSize();
    if (lSize <= 0) return 1;
    struct stat st {};
    const bool bSparse = ::fstat(fd, &st) == 0 && IsSparse(st);
    const auto nPage = static_cast<std::int64_t>(PageSize());
    unsigned char in[STRETCH / 4096];
    if (nPage < 4096 || STRETCH % nPage != 0) return 1;
    std::int64_t nPages = 0, nCached = 0;
    const auto Count = [&](std::int64_t lAt, std::int64_t lFrom, std::int64_t lTo) {
        for (std::int64_t i = (lFrom - lAt) / nPage; i < (lTo - lAt + nPage - 1) / nPage; ++i) {
            nCached += in[i];
            ++nPages;
        }
    };
    for (std::int64_t k = 0; k < SAMPLES; ++k) {
        const std::int64_t lAt = lSize * k / SAMPLES / STRETCH * STRETCH;
        const std::int64_t lEnd = std::min(lAt + STRETCH, lSize);
        if (lEnd <= lAt) continue;
        if (!CachedPages(fd, lAt, static_cast<std::size_t>(lEnd - lAt), in)) return 1;
        if (!bSparse) {
            Count(lAt, lAt, lEnd);
            continue;
        }
        for (std::int64_t lPos = lAt; lPos < lEnd;) {
            const off_t lData = ::lseek(fd, static_cast<off_t>(lPos), SEEK_DATA);
            // No data from here (ENXIO), or a system that cannot tell: all
            // of the rest is data then.
            if (lData == -1 && errno == ENXIO) break;
            const std::int64_t lFrom = lData == -1 ? lPos : static_cast<std::int64_t>(lData);
            if (lFrom >= lEnd) break;
            const off_t lHole = lData == -1 ? -1 : ::lseek(fd, lData, SEEK_HOLE);
            const std::int64_t lTo =
                lHole == -1 ? lEnd : std::min(lEnd, static_cast<std::int64_t>(lHole));
            Count(lAt, lFrom, lTo);
            lPos = lTo;
        }
    }
    return nPages > 0 ? static_cast<double>(nCached) / static_cast<double>(nPages) : 1;
}

bool CFile::ReadFaultAllocates() const {
    // tmpfs and ramfs keep a file's bytes in pages of memory alone: a hole
    // read through a mapping becomes one. Where the system cannot tell,
    // assume it does.
    constexpr unsigned long TMPFS = 0x01021994, RAMFS = 0x858458f6, HUGETLBFS = 0x958458f6;
    struct statfs fs {};
    if (::fstatfs(m_hFile, &fs) != 0) return true;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == TMPFS || type == RAMFS || type == HUGETLBFS;
}

std::int64_t CFile::StoredSize() const {
    struct stat st {};
    if (::fstat(m_hFile, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return StoredBytes(st);
}

bool CFile::IsSameFile(int nStd) const {
    struct stat mine {};
    struct stat theirs {};
    if (::fstat(m_hFile, &mine) != 0 || ::fstat(nStd, &theirs) != 0) return true;
    if (!S_ISREG(mine.st_mode)) return false;
    if (mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino) return true;
    return S_ISBLK(theirs.st_mode) && LoopDeviceOver(nStd, mine);
}

void CFile::Sync() {
    if (!m_bWritten) return;
    m_bWritten = false;
    if (!ViewsFlushed()) ThrowErrno(EIO);
    const int fd = static_cast<int>(m_hFile);
    // Stores through a shared mapping leave the time alone on some file
    // systems (tmpfs). A time that cannot be set loses no byte: the flush
    // goes on.
    ::futimens(fd, nullptr);
    const int rc = RetryInterrupted([&] { return ::fdatasync(fd); });
    // A device that keeps nothing to flush (EINVAL, EROFS) is not a fault.
    if (rc == -1 && errno != EINVAL && errno != EROFS) ThrowErrno(errno);
}

void CFile::Close() {
    const int fd = static_cast<int>(m_hFile);
    try {
        Sync();
    } catch (const CFileException&) {
        delete std::exchange(m_pSnapshot, nullptr);
        m_hFile = -1;
        m_bCloseOnDelete = false;
        ::close(fd);
        throw;
    }
    // Once the masks are written, so that their pages can go too.
    delete std::exchange(m_pSnapshot, nullptr);
    m_hFile = -1;
    m_bCloseOnDelete = false;
    // On Linux the descriptor is gone even when close is interrupted: no retry.
    if (::close(fd) == -1 && errno != EINTR) ThrowErrno(errno);
}
