// The scan in-process, on real files, with reads small enough to put many
// read edges in each file, held against the plain rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "model.h"
#include "scan_in_process.h"

namespace {

struct ScanRun {
    std::string log; // the events
    std::int64_t lSearched = 0;
    std::string file;
    bool bFound = false;
};

// Runs the scan on a file holding `bytes`, its events going to a sink of
// the test's own.
ScanRun RunScan(const std::string& bytes, const std::string& s, bool l, bool r, bool w,
                std::size_t chunk, unsigned threads = 0) {
    char path[] = "/tmp/kvond-scan-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    ScanRun run;
    EventSink sink;
    EXPECT_TRUE(ScanInProcess(path, s, l, r, w, chunk, threads, sink, &run.bFound));
    run.log = sink.Log();
    run.lSearched = sink.lSearched;
    const int back = open(path, O_RDONLY);
    run.file = ReadAll(back);
    close(back);
    unlink(path);
    return run;
}

void ExpectLikeModel(const std::string& bytes, const std::string& s, bool l, bool r, bool w,
                     std::size_t chunk, unsigned threads = 0) {
    const ModelResult m = ModelScan(bytes, s, l, r, w);
    const ScanRun run = RunScan(bytes, s, l, r, w, chunk, threads);
    if (!s.empty()) {
        ASSERT_EQ(run.lSearched, static_cast<std::int64_t>(bytes.size()));
    }
    ASSERT_EQ(run.log, EventLog(m.offsets, w, s.size()))
        << "s.size=" << s.size() << " l=" << l << " r=" << r << " w=" << w << " chunk=" << chunk
        << " threads=" << threads;
    ASSERT_EQ(run.file, m.file);
    ASSERT_EQ(run.bFound, !m.offsets.empty());
}

const std::string ALPHABET = "aAbBx1 \xc1\xe1-*";

TEST(Scan, RandomFilesAgainstModel) {
    std::mt19937_64 rng(42);
    for (int round = 0; round < 1500; ++round) {
        const std::size_t alphabet = 2 + rng() % (ALPHABET.size() - 1);
        std::string bytes(rng() % 300, '\0');
        for (char& c : bytes) c = ALPHABET[rng() % alphabet];
        std::string s;
        if (!bytes.empty() && rng() % 3) {
            s = bytes.substr(rng() % bytes.size(), 1 + rng() % 60);
            for (char& c : s)
                if (rng() % 4 == 0 && ModelLetter(c)) c ^= 0x20;
        } else {
            s.resize(1 + rng() % 4);
            for (char& c : s) c = ALPHABET[rng() % alphabet];
        }
        const std::size_t chunk = 1 + rng() % 17;
        ExpectLikeModel(bytes, s, rng() % 2, rng() % 2, rng() % 2, chunk);
    }
}

// An occurrence placed at every offset around a read edge, with a letter or
// a non-letter on each side, for short and long strings.
TEST(Scan, OccurrenceAroundEveryReadEdge) {
    const std::size_t chunk = 16;
    for (const std::string& s : {std::string("ab"), std::string("hello"), std::string(41, 'q'),
                                 std::string(42, 'q') + "z", std::string(100, 'k')}) {
        for (std::size_t at = 0; at < 3 * chunk + 2; ++at) {
            for (const char side : {'x', '.'}) {
                std::string bytes(at, '.');
                if (at > 0) bytes.back() = side;
                bytes += s;
                bytes += side;
                bytes += std::string(at % 7, '.');
                for (int flags = 0; flags < 8; ++flags)
                    ExpectLikeModel(bytes, s, flags & 1, flags & 2, flags & 4, chunk);
            }
        }
    }
}

TEST(Scan, LongStringsAcrossManyReads) {
    std::mt19937_64 rng(5);
    for (const std::size_t n : {1023u, 1024u, 1500u, 5000u}) {
        std::string s(n, '\0');
        for (char& c : s) c = "ab"[rng() % 2];
        const std::string bytes = "." + s + "x" + s.substr(0, n / 2) + s + ".";
        ExpectLikeModel(bytes, s, false, false, false, 100);
        ExpectLikeModel(bytes, s, true, true, true, 7);
    }
}

TEST(Scan, AdversarialShapesAcrossReads) {
    const std::string a(300, 'a');
    const std::string s = a + "b" + a;
    std::string bytes(4000, 'a');
    bytes.replace(1000, s.size(), s);
    ExpectLikeModel(bytes, s, false, false, false, 64);
    ExpectLikeModel(bytes, s, false, false, true, 64);
    ExpectLikeModel(std::string(3000, 'A'), std::string(200, 'a'), false, true, false, 50);
    ExpectLikeModel(std::string(3000, 'A'), std::string(200, 'a'), true, false, true, 50);
}

// The threaded scan, with blocks small enough that occurrences cross many
// block ends and strings may be longer than a block, against the plain rule,
// on files of every size around a multiple of the block, with up to as many
// threads as a large machine runs and rings that wrap many times.
TEST(Scan, ThreadedAgainstModel) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 1500; ++round) {
        const std::size_t block = 4 + rng() % 40;
        const std::size_t blocks = rng() % 60;
        const long jitter = static_cast<long>(rng() % 7) - 3;
        const std::size_t size =
            static_cast<std::size_t>(std::max(0L, static_cast<long>(block * blocks) + jitter));
        const std::size_t alphabet = 2 + rng() % (ALPHABET.size() - 1);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = ALPHABET[rng() % alphabet];
        std::string s;
        if (!bytes.empty() && rng() % 3) {
            s = bytes.substr(rng() % bytes.size(), 1 + rng() % (block + 20));
        } else {
            s.resize(1 + rng() % 3);
            for (char& c : s) c = ALPHABET[rng() % alphabet];
        }
        const unsigned threads = 1 + static_cast<unsigned>(rng() % 16);
        ExpectLikeModel(bytes, s, rng() % 2, rng() % 2, rng() % 4 == 0, block, threads);
    }
}

// A masked occurrence that ends where the sequential loop takes over from the
// threads: the start that overlaps it is skipped, though the asterisks now
// in the file would match it.
TEST(Scan, ThreadedMaskAtTheHandover) {
    for (const std::size_t block : {8u, 9u, 16u}) {
        std::string bytes(2 * block + 3, '.');
        bytes.replace(2 * block - 3, 3, "*aa");
        ExpectLikeModel(bytes, "*a", false, false, true, block, 2);
        ExpectLikeModel(bytes, "*A", true, true, true, block, 3);
    }
}

// Blocks dense with starts: those whose found lines or starts fit their slot
// are written out by any thread, the others by their own worker at its
// turn, which searches on past what its slot kept; either way in file
// order, and on threads all the way.
TEST(Scan, ThreadedBlockWithManyOccurrences) {
    for (const std::size_t block : {5000u, 20000u}) {
        for (const std::size_t blocks : {3u, 9u}) {
            std::string bytes(blocks * block + 5, 'a');
            bytes[block / 2] = '.'; // one block holds fewer
            for (const bool w : {false, true}) {
                ExpectLikeModel(bytes, "a", false, false, w, block, 3);
                ExpectLikeModel(bytes, "aa", true, true, w, block, 2);
            }
        }
    }
}

} // namespace
