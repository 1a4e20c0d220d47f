// The finder's fast paths held against the plain rule: every fold-equal
// start, in order, overlapping ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model.h"
#include "scan/finder.h"
#include "scan/pair_filter.h"

namespace {

std::vector<std::size_t> NaiveAll(const std::string& hay, const std::string& s) {
    std::vector<std::size_t> all;
    for (std::size_t p = 0; !s.empty() && p + s.size() <= hay.size(); ++p) {
        bool eq = true;
        for (std::size_t k = 0; k < s.size() && eq; ++k)
            eq = ModelFold(hay[p + k]) == ModelFold(s[k]);
        if (eq) all.push_back(p);
    }
    return all;
}

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// How a test sets the finder up after InitFinder: which kernel, which pair
// of filter bytes, and whether a short string is verified by the filter or
// by Two-Way.
struct FinderSetup {
    PairFilter filter = nullptr;
    bool bTwoWay = false; // verify a short string by Two-Way too
    bool bPair = false;   // the filter bytes at nOff1, nOff2
    std::size_t nOff1 = 0, nOff2 = 0, nOff3 = 0;
    const std::string* pSample = nullptr; // tune on this sample
    bool bLead = false;                   // the byte at nLead leads, whatever the sample
    std::size_t nLead = 0;
};

void Configure(Finder& f, const FinderSetup& setup) {
    if (setup.filter) f.pfnFilter = setup.filter;
    if (setup.bTwoWay) f.bShort = false;
    if (setup.bPair) SetFilterBytes(f, setup.nOff1, setup.nOff2, setup.nOff3);
    if (setup.pSample) TuneFinder(f, U(*setup.pSample), setup.pSample->size());
    if (setup.bLead) SetLeadByte(f, setup.nLead);
}

std::vector<std::size_t> FinderAll(const std::string& hay, const std::string& s,
                                   const FinderSetup& setup = {}) {
    Finder f;
    InitFinder(f, U(s), s.size());
    Configure(f, setup);
    FindState st;
    std::vector<std::size_t> all;
    std::size_t p;
    while ((p = FindNext(f, U(hay), hay.size(), st)) != FIND_NONE) all.push_back(p);
    return all;
}

// Bytes that stress the folding: letters of both cases, their neighbours in
// the table, and the same letters with the high bit set.
const std::string ALPHABET = "aAbB@`[{xX \xc1\xe1\x80\xff\n*";

std::string RandomBytes(std::mt19937_64& rng, std::size_t n, std::size_t alphabet) {
    std::string s(n, '\0');
    for (char& c : s) c = ALPHABET[rng() % alphabet];
    return s;
}

// Every kernel this processor runs: each is held against the scalar one.
std::vector<PairFilter> Filters() {
    std::vector<PairFilter> all;
    for (const NamedFilter& k : PairFiltersHere()) all.push_back(k.pfn);
    return all;
}

TEST(Finder, ExamplesFoldOnlyAToZ) {
    EXPECT_EQ(FinderAll("Hello hello HELLO", "hello"), (std::vector<std::size_t>{0, 6, 12}));
    EXPECT_EQ(FinderAll("aaaa", "aa"), (std::vector<std::size_t>{0, 1, 2}));
    // 0xC1 and 0xE1 differ in the case bit but are not letters.
    EXPECT_EQ(FinderAll("\xc1\xe1\xe1", "\xe1"), (std::vector<std::size_t>{1, 2}));
    // "@" and "`" differ from each other in the case bit; so do "[" and "{".
    EXPECT_EQ(FinderAll("@`[{", "`"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(FinderAll("@`[{", "["), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(FinderAll("abc", "").empty());
    EXPECT_TRUE(FinderAll("ab", "abc").empty());
}

// Every way the finder can be set up: each kernel, verified inside the
// filter or by Two-Way, with the default pair, a random pair, or the pair
// tuned on the data itself or on other data, and with a random lead.
std::vector<FinderSetup> FinderSetups(std::mt19937_64& rng, const std::string& s,
                                      const std::string& hay, const std::string& other) {
    std::vector<FinderSetup> all;
    for (PairFilter filter : Filters()) {
        for (const bool twoWay : {false, true}) {
            FinderSetup base;
            base.filter = filter;
            base.bTwoWay = twoWay;
            all.push_back(base);
            FinderSetup pair = base;
            pair.bPair = true;
            pair.nOff1 = rng() % s.size();
            pair.nOff2 = pair.nOff1 + rng() % (s.size() - pair.nOff1);
            pair.nOff3 = rng() % s.size();
            all.push_back(pair);
            FinderSetup lead = pair;
            lead.bLead = true;
            lead.nLead = rng() % s.size();
            all.push_back(lead);
            for (const std::string* sample : {&hay, &other}) {
                FinderSetup tuned = base;
                tuned.pSample = sample;
                all.push_back(tuned);
            }
        }
    }
    return all;
}

TEST(Finder, RandomAgainstNaiveWithEverySetup) {
    std::mt19937_64 rng(20261222);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t alphabet = 2 + rng() % (ALPHABET.size() - 1);
        const std::string hay = RandomBytes(rng, rng() % 400, alphabet);
        std::string s;
        if (!hay.empty() && rng() % 2) {
            const std::size_t at = rng() % hay.size();
            s = hay.substr(at, 1 + rng() % 40);
            for (char& c : s)
                if (rng() % 3 == 0 && ModelLetter(c)) c ^= 0x20; // other case
        } else {
            s = RandomBytes(rng, 1 + rng() % 6, alphabet);
        }
        const std::string other = RandomBytes(rng, rng() % 500, ALPHABET.size());
        const auto want = NaiveAll(hay, s);
        for (const FinderSetup& setup : FinderSetups(rng, s, hay, other))
            ASSERT_EQ(FinderAll(hay, s, setup), want)
                << "round " << round << " s=" << s << " pair " << setup.nOff1 << "," << setup.nOff2
                << " twoWay " << setup.bTwoWay;
    }
}

// The tuning picks bytes the sample holds rarely: here the string's first
// and last bytes are common and its middle ones rare.
TEST(Finder, TuningPrefersRareBytes) {
    const std::string s = "eqzd";
    std::string sample;
    for (int i = 0; i < 2000; ++i) sample += "eeee q z dddd ";
    Finder f;
    InitFinder(f, U(s), s.size());
    EXPECT_EQ(f.nOff1, 0u);
    EXPECT_EQ(f.nOff2, 3u);
    TuneFinder(f, U(sample), sample.size());
    EXPECT_EQ(f.nOff1, 1u);
    EXPECT_EQ(f.nOff2, 2u);
    EXPECT_TRUE(f.nOff3 == 0u || f.nOff3 == 3u); // the rarest other one
}

TEST(Finder, RepetitiveShapes) {
    const std::string a300(300, 'a');
    struct Case {
        std::string hay, s;
    } cases[] = {
        {std::string(5000, 'a'), a300 + "b" + a300},
        {std::string(5000, 'a') + "b" + std::string(400, 'A'), a300 + "B" + a300},
        {std::string(3000, 'a'), std::string(600, 'A')},
        {[] {
             std::string h;
             for (int i = 0; i < 1500; ++i) h += "ab";
             return h;
         }(),
         "abababababababababababab"},
        {std::string(2000, 'a') + "ab" + std::string(2000, 'a'), "aaab"},
        {"xyxyxyxyzxyxyxyxy", "xyxyxyxy"},
        {"aabaabaabaaab", "aabaaab"},
        {"*a*a*a*a*", "*a*"},
    };
    std::mt19937_64 rng(3);
    for (const auto& c : cases) {
        const std::string other = c.hay.substr(0, 100);
        for (const FinderSetup& setup : FinderSetups(rng, c.s, c.hay, other))
            EXPECT_EQ(FinderAll(c.hay, c.s, setup), NaiveAll(c.hay, c.s)) << c.s.size();
    }
}

// Growing the buffer between calls, as the scan does, finds the same starts.
TEST(Finder, ResumesAsTheBufferGrows) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 1000; ++round) {
        const std::string hay = RandomBytes(rng, rng() % 300, 3);
        const std::string s = RandomBytes(rng, 1 + rng() % 8, 3);
        Finder f;
        InitFinder(f, U(s), s.size());
        FindState st;
        std::vector<std::size_t> got;
        for (std::size_t len = 0; len <= hay.size(); len += 1 + rng() % 9) {
            std::size_t p;
            while ((p = FindNext(f, U(hay), len, st)) != FIND_NONE) got.push_back(p);
        }
        std::size_t p;
        while ((p = FindNext(f, U(hay), hay.size(), st)) != FIND_NONE) got.push_back(p);
        ASSERT_EQ(got, NaiveAll(hay, s)) << "round " << round;
    }
}

// The vector filters at every start and end offset around their block sizes,
// with the string verified by the filter and without. Each round draws a few
// bytes from all 256 values, so that high bytes, letters of either case and
// their neighbours meet in every lane, and in half the rounds three distinct
// filter bytes of the string.
TEST(Finder, FiltersAgreeAtEveryEdge) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 600; ++round) {
        std::string alphabet(2 + rng() % 5, '\0');
        for (char& c : alphabet) c = static_cast<char>(rng() % 256);
        const auto Draw = [&](std::size_t n) {
            std::string bytes(n, '\0');
            for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
            return bytes;
        };
        const std::string s = Draw(1 + rng() % 8);
        const std::string hay = Draw(200);
        Finder f;
        InitFinder(f, U(s), s.size());
        f.bShort = round % 2 == 0;
        if (s.size() >= 3 && round % 4 >= 2) {
            std::vector<std::size_t> offs(s.size());
            for (std::size_t k = 0; k < offs.size(); ++k) offs[k] = k;
            std::shuffle(offs.begin(), offs.end(), rng);
            SetFilterBytes(f, std::min(offs[0], offs[1]), std::max(offs[0], offs[1]), offs[2]);
        }
        if (round % 3 == 0) SetLeadByte(f, rng() % s.size());
        const std::size_t last = hay.size() - s.size() + 1;
        for (std::size_t from = 0; from < 70; ++from) {
            for (std::size_t end = from; end <= last; end += 1 + (end > from + 70 ? 20 : 0)) {
                const std::size_t want = PairFilterScalar(f, U(hay), from, end);
                for (PairFilter filter : Filters())
                    ASSERT_EQ(filter(f, U(hay), from, end), want)
                        << "round " << round << " from " << from << " end " << end;
            }
        }
    }
}

// A lead that the file holds often gives the rest of the range back to the
// pair: stretches where the lead is common and the string rare, others
// where both are rare and others again where the string is dense, in every
// order, each longer than the refusals a hand-back takes, and every start
// found on both sides of it.
TEST(Finder, LeadGivesWayWhereCommon) {
    const std::string s = "#q@x";
    const auto Stretch = [](char kind, std::size_t n, std::mt19937_64& rng) {
        std::string bytes(n, '.');
        for (std::size_t k = 0; k + 4 <= n; ++k) {
            const std::uint64_t r = rng() % 10000;
            if (kind == 'l' && r < 1000) bytes[k] = '#'; // the lead alone
            if ((kind == 'l' && r < 5) || (kind == 'd' && r < 200) || (kind == 'r' && r < 2))
                bytes.replace(k, 4, r % 2 ? "#Q@X" : "#q@x");
        }
        return bytes;
    };
    std::mt19937_64 rng(44);
    for (int round = 0; round < 20; ++round) {
        for (const std::string order : {"lrd", "rld", "dlr", "ldl", "rrl", "lll"}) {
            std::string hay;
            for (const char kind : order) hay += Stretch(kind, 4096 + rng() % 20000, rng);
            hay += "#q@x"; // one at the very end
            const auto want = NaiveAll(hay, s);
            for (PairFilter filter : Filters()) {
                for (const bool twoWay : {false, true}) {
                    FinderSetup setup;
                    setup.filter = filter;
                    setup.bTwoWay = twoWay;
                    setup.bPair = true;
                    setup.nOff1 = 1; // q and x: the pair refuses each lone '#'
                    setup.nOff2 = 3;
                    setup.nOff3 = 2;
                    setup.bLead = true;
                    setup.nLead = 0;
                    ASSERT_EQ(FinderAll(hay, s, setup), want)
                        << "round " << round << " " << order << " twoWay " << twoWay;
                }
            }
        }
    }
}

// The tuning gives the pair a lead only where the sample hardly holds it.
TEST(Finder, LeadOnlyWhereRare) {
    const std::string s = "\xc2\xa9 x";
    std::string sample(64 * 1024, 'e');
    for (std::size_t k = 0; k < sample.size(); k += 7) sample[k] = ' ';
    for (std::size_t k = 3; k < sample.size(); k += 11) sample[k] = 'x';
    Finder f;
    InitFinder(f, U(s), s.size());
    TuneFinder(f, U(sample), sample.size());
    // The pair is the two bytes the sample never holds; the first leads on
    // a tie.
    EXPECT_EQ(f.nOff1, 0u);
    EXPECT_EQ(f.nOff2, 1u);
    ASSERT_TRUE(f.bLead);
    EXPECT_EQ(f.nOffLead, 0u);
    // Three of the lead's byte in the sample: no lead.
    sample[100] = sample[2000] = sample[30000] = '\xc2';
    sample[101] = sample[2001] = sample[30001] = '\xa9';
    InitFinder(f, U(s), s.size());
    TuneFinder(f, U(sample), sample.size());
    EXPECT_FALSE(f.bLead);
}

} // namespace
