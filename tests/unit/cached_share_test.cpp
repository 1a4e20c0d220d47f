// The share of a file's pages that the page cache holds, which decides
// whether threads search it: in a sparse file, of its data alone. A read of
// the data leaves a hole's pages uncached (here, with no readahead, the
// whole of each hole), and the file is no less cached for them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace {

constexpr long long MIB = 1 << 20;

class CachedShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/kvond-share-XXXXXX";
        m_fd = mkstemp(path);
        ASSERT_GE(m_fd, 0);
        m_sPath = path;
    }
    void TearDown() override {
        close(m_fd);
        unlink(m_sPath.c_str());
    }

    // 64 MiB, with nExtent bytes of data from lFirst into each 4 MiB: the
    // rest holes. False where the file system keeps no holes.
    bool WriteSparse(long long lFirst, long long nExtent) {
        const std::string data(static_cast<std::size_t>(nExtent), 'd');
        for (long long at = 0; at < 64 * MIB; at += 4 * MIB)
            if (pwrite(m_fd, data.data(), data.size(), at + lFirst) !=
                static_cast<ssize_t>(data.size()))
                return false;
        struct stat st {};
        return ftruncate(m_fd, 64 * MIB) == 0 && fsync(m_fd) == 0 && fstat(m_fd, &st) == 0 &&
               st.st_blocks * 512 < st.st_size;
    }

    // The data read back, its pages alone brought into the cache, or none
    // of it.
    void CacheData(long long lFirst, long long nExtent, bool bRead) {
        ASSERT_EQ(posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ASSERT_EQ(posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM), 0);
        std::string back(static_cast<std::size_t>(nExtent), '\0');
        for (long long at = 0; bRead && at < 64 * MIB; at += 4 * MIB)
            ASSERT_EQ(pread(m_fd, back.data(), back.size(), at + lFirst),
                      static_cast<ssize_t>(back.size()));
    }

    double Share() const {
        CFile file;
        CFileException error;
        EXPECT_TRUE(file.Open(CFileName(m_sPath), CFile::typeBinary, &error));
        return file.CachedShare();
    }

    int m_fd = -1;
    std::string m_sPath;
};

// Data that starts inside a sampled stretch, and data that ends inside one.
TEST_F(CachedShareTest, HolesCountForNothing) {
    const struct {
        long long lFirst, nExtent;
    } cases[] = {{MIB / 2, MIB}, {0, MIB / 4}, {3 * MIB / 4, 2 * MIB}};
    for (const auto& c : cases) {
        ASSERT_EQ(ftruncate(m_fd, 0), 0);
        if (!WriteSparse(c.lFirst, c.nExtent)) GTEST_SKIP() << "no holes on this file system";
        CacheData(c.lFirst, c.nExtent, true);
        EXPECT_EQ(Share(), 1.0) << c.lFirst << " " << c.nExtent;
        CacheData(c.lFirst, c.nExtent, false);
        EXPECT_EQ(Share(), 0.0) << c.lFirst << " " << c.nExtent;
    }
}

} // namespace
