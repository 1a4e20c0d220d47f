/*
 * Copies argv unchanged, marks each argument exact, and takes the file name and usage request from
 * the first.
 */
#include "platform/arguments.h"

CArguments ArgumentsAsBytes(int argc, char** argv) {
    CArguments a;
    for (int i = 0; i < argc; ++i) {
        a.args.emplace_back(argv[i]);
        a.exact.push_back(true);
    }
    if (argc > 1) {
        a.fileName = CFileName(a.args[1]);
        a.bAsksUsage = a.args[1].size() >= 2 && a.args[1][1] == '?';
    }
    return a;
}
