// Another machine's build (64-bit ARM or big-endian s390x under qemu-user,
// 32-bit x86 natively) against the native one: random files, strings and
// switches, some large enough for threads, give the same report, status and
// file. The filter kernels of that machine (NEON, the word-at-a-time one,
// SSE2 or AVX2 on 32-bit x86) and its byte order are what this holds.
#include <gtest/gtest.h>

#include <random>

#include "run_kvond.h"
#include "same_run.h"

namespace {

TEST(Cross, SameAsTheNativeBuild) {
    std::mt19937_64 rng(29);
    TempDir dir;
    // Letters of both cases, their neighbours in the table, high bytes and a
    // run-prone byte.
    const std::string alphabet = "aAbBzZ@[`{ .\n\xe9\xc9\xcc*";
    for (int round = 0; round < 60; ++round) {
        const bool big = round % 10 == 9;
        std::string bytes(big ? (9 << 20) + rng() % 70000 : 1 + rng() % 5000, '\0');
        const std::size_t nAlphabet = 2 + rng() % (alphabet.size() - 1);
        for (char& c : bytes) c = alphabet[rng() % nAlphabet];
        std::string s = bytes.substr(rng() % bytes.size(), 1 + rng() % (round % 3 ? 5 : 40));
        if (s.find('\n') != std::string::npos) s = "ab";
        std::vector<std::string> args = {dir.Path() + "/f", s};
        for (const char* sw : {"/w", "/q", "/l", "/r"})
            if (rng() % 2) args.push_back(sw);
        std::string what = "round " + std::to_string(round) + ": " + std::to_string(bytes.size()) +
                           " bytes, string of " + std::to_string(s.size());
        for (std::size_t i = 2; i < args.size(); ++i) what += " " + args[i];
        ASSERT_TRUE(SameAsTheLinuxBuild(dir, "f", bytes, args, args)) << what;
    }
}

} // namespace
