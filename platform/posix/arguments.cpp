#include "platform/arguments.h"

// Arguments are bytes here, passed on as they are.
CArguments CommandLineArguments(int argc, char** argv) {
    return ArgumentsAsBytes(argc, argv);
}
