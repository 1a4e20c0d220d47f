// One run of the native Linux build and one of the program under test, each
// on a fresh copy of the same bytes: the same status, report and file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_kvond.h"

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
    dir.Write(name, bytes);
    const RunResult got = RunKvond(tested, opt);
    if (got.status != want.status)
        return ::testing::AssertionFailure()
               << "status " << got.status << ", the Linux build's " << want.status;
    if (got.out != want.out) return ::testing::AssertionFailure() << "another report";
    if (ReadFile(path) != wantFile) return ::testing::AssertionFailure() << "another file";
    return ::testing::AssertionSuccess();
}
