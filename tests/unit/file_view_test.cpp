// The mapped view the masks go through, on a real file that another party
// shortens under it: stores never lengthen the file, and a page that is gone
// is reported, not fatal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/file_view.h"
#include "platform/file_view_system.h"

namespace {

constexpr std::size_t PAGE = 4096;

class FileViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/kvond-view-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        m_sPath = path;
        m_sBytes = std::string(3 * PAGE, '.');
        m_sBytes.replace(PAGE - 3, 6, "secret"); // across the first page's end
        ASSERT_EQ(write(fd, m_sBytes.data(), m_sBytes.size()),
                  static_cast<ssize_t>(m_sBytes.size()));
        close(fd);
        CFileException error;
        ASSERT_TRUE(m_file.Open(CFileName(m_sPath), CFile::modeReadWrite, &error));
    }
    void TearDown() override {
        m_file.Close();
        unlink(m_sPath.c_str());
    }
    long long Size() const {
        struct stat st {};
        stat(m_sPath.c_str(), &st);
        return st.st_size;
    }
    std::string Bytes() const {
        const int fd = open(m_sPath.c_str(), O_RDONLY);
        std::string s(m_sBytes.size(), '\0');
        s.resize(static_cast<std::size_t>(read(fd, s.data(), s.size())));
        close(fd);
        return s;
    }
    const unsigned char* Seen() const {
        return reinterpret_cast<const unsigned char*>(m_sBytes.data()) + PAGE - 3;
    }

    std::string m_sPath, m_sBytes;
    CFile m_file;
};

TEST_F(FileViewTest, ChecksThenFills) {
    CFileView view(m_file);
    ASSERT_TRUE(view.Map(0, 4 * PAGE));
    EXPECT_TRUE(view.Covers(PAGE - 3, 6));
    EXPECT_FALSE(view.Covers(4 * PAGE - 3, 6));
    const unsigned char other[] = "secreT";
    CFileView::Outcome o = view.CheckAndFill(PAGE - 3, other, 6, '*');
    EXPECT_EQ(o.check, CFileView::differ);
    EXPECT_EQ(o.nStored, 0u);
    EXPECT_EQ(Bytes(), m_sBytes);
    o = view.CheckAndFill(PAGE - 3, Seen(), 6, '*');
    EXPECT_EQ(o.check, CFileView::same);
    EXPECT_EQ(o.nStored, 6u);
    std::string want = m_sBytes;
    want.replace(PAGE - 3, 6, "******");
    EXPECT_EQ(Bytes(), want);
}

// Cut inside the occurrence's first page: the check sees the zeros past the
// end, or the page after it that is gone, and writes nothing.
TEST_F(FileViewTest, ShortenedInsideThePage) {
    CFileView view(m_file);
    ASSERT_TRUE(view.Map(0, 4 * PAGE));
    ASSERT_EQ(truncate(m_sPath.c_str(), PAGE - 1), 0);
    const CFileView::Outcome o = view.CheckAndFill(PAGE - 3, Seen(), 6, '*');
    EXPECT_NE(o.check, CFileView::same);
    EXPECT_EQ(o.nStored, 0u);
    EXPECT_EQ(Size(), static_cast<long long>(PAGE - 1));
}

// Cut at a page end: the check faults on the page that is gone.
TEST_F(FileViewTest, ShortenedAtThePage) {
    CFileView view(m_file);
    ASSERT_TRUE(view.Map(0, 4 * PAGE));
    ASSERT_EQ(truncate(m_sPath.c_str(), PAGE), 0);
    const CFileView::Outcome o = view.CheckAndFill(PAGE - 3, Seen(), 6, '*');
    EXPECT_EQ(o.check, CFileView::fault);
    EXPECT_EQ(o.nStored, 0u);
    EXPECT_EQ(Size(), static_cast<long long>(PAGE));
}

// A SIGBUS that is no fault of a view keeps its default action.
TEST_F(FileViewTest, OtherBusErrorsStayFatal) {
    CFileView view(m_file);
    ASSERT_TRUE(view.Map(0, PAGE)); // the handler is in place
    EXPECT_EXIT(std::raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
}

// Every stretch of a word a store may cover, the partial first and last
// words of an occurrence among them: asterisks where each byte of the
// stretch is still as read, nothing at all where one is not, and the word's
// other bytes untouched either way.
TEST(FillWord, StoresOnlyOverBytesStillAsRead) {
    alignas(FILL_WORD) unsigned char word[FILL_WORD];
    unsigned char seen[FILL_WORD], held[FILL_WORD];
    for (std::size_t k = 0; k < FILL_WORD; ++k) held[k] = static_cast<unsigned char>('a' + k);
    for (std::size_t from = 0; from < FILL_WORD; ++from) {
        for (std::size_t to = from + 1; to <= FILL_WORD; ++to) {
            SCOPED_TRACE("bytes " + std::to_string(from) + " to " + std::to_string(to));
            std::memcpy(word, held, FILL_WORD);
            std::memcpy(seen, held + from, to - from);
            ASSERT_TRUE(FillWord(word, from, to, seen, '*'));
            for (std::size_t k = 0; k < FILL_WORD; ++k)
                EXPECT_EQ(word[k], k >= from && k < to ? '*' : held[k]) << k;
            for (std::size_t changed = from; changed < to; ++changed) {
                std::memcpy(word, held, FILL_WORD);
                word[changed] = 'Z';
                EXPECT_FALSE(FillWord(word, from, to, seen, '*')) << changed;
                for (std::size_t k = 0; k < FILL_WORD; ++k)
                    EXPECT_EQ(word[k], k == changed ? 'Z' : held[k]) << changed << " " << k;
            }
        }
    }
}

} // namespace
