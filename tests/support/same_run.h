// One run of the native Linux build and one of the program under test, each
// on a fresh copy of the same bytes: the same status, report and file.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "run_kvond.h"

// The first bytes of s, escaped so that control bytes show.
inline std::string Shown(const std::string& s) {
    constexpr std::size_t MAX = 2000;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < MAX; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += s.size() > MAX ? "\"... (" + std::to_string(s.size()) + " bytes)" : "\"";
    return out;
}

// args name the file at path; tested are the arguments the program under
// test gets, as its system hands them over, with opt.
inline ::testing::AssertionResult SameAsTheLinuxBuild(const TempDir& dir, const std::string& name,
                                                      const std::string& bytes,
                                                      const std::vector<std::string>& args,
                                                      const std::vector<std::string>& tested,
                                                      const RunOptions& opt = {}) {
    const std::string path = dir.Path() + "/" + name;
    dir.Write(name, bytes);
    RunOptions linux;
    linux.sProgram = KVOND_LINUX_BINARY;
    const RunResult want = RunKvond(args, linux);
    const std::string wantFile = ReadFile(path);
    // What differs between the two runs, or "" when nothing does.
    const auto Differs = [&](const RunResult& got) -> std::string {
        if (got.status != want.status)
            return "status " + std::to_string(got.status) + ", the Linux build's " +
                   std::to_string(want.status);
        if (got.out != want.out) return "another report";
        if (ReadFile(path) != wantFile) return "another file";
        return "";
    };
    dir.Write(name, bytes);
    const RunResult got = RunKvond(tested, opt);
    const std::string why = Differs(got);
    if (why.empty()) return ::testing::AssertionSuccess();
    // Once more: a runner that failed to start the program (an emulator's
    // server that did not come up) leaves no output at all, and not twice
    // in a row; the program's own difference comes again.
    dir.Write(name, bytes);
    const RunResult again = RunKvond(tested, opt);
    const std::string whyAgain = Differs(again);
    const bool bRunnerFailed = whyAgain.empty() && got.out.empty() && got.status != want.status;
    if (bRunnerFailed) {
        std::cerr << "the runner failed once (" << why << ", no output: " << Shown(got.err)
                  << "); the second run matched\n";
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << why << (whyAgain.empty() ? "; a second run matched" : "; again on a second run")
           << "\n  tested out: " << Shown(got.out) << "\n  tested err: " << Shown(got.err)
           << "\n  Linux out:  " << Shown(want.out) << "\n  Linux err:  " << Shown(want.err);
}
