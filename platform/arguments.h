// The command line as the program takes it: one split, the system's own,
// for every argument, so that the file opened is the file the report names
// and the string searched is the string typed.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

struct CArguments {
    // Each argument in the process's code page; [0] is the command.
    std::vector<std::string> args;
    // Per argument: the code page holds it exactly. Where it does not, its
    // bytes stand for other characters than those typed (a look-alike, or a
    // "?"), which a search must not take for the string.
    std::vector<bool> exact;
    // The first argument as a file name; empty when there is none.
    CFileName fileName;
    // The first argument's second character, as typed, is "?".
    bool bAsksUsage = false;
};

CArguments CommandLineArguments(int argc, char** argv);

// argv as it is, each argument taken for exact: where the system hands the
// program bytes.
CArguments ArgumentsAsBytes(int argc, char** argv);
