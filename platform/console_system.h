// What the console stream and the process's end need of the system: the
// platform's own files, not for other callers.
#pragma once

#include <cstddef>

// Writes all of p to standard output; an error loses these bytes only.
void WriteToStandardOutput(const char* p, std::size_t n);

// Writes all of p to the error output, as much as it takes; an error loses
// these bytes only.
void WriteToErrorOutput(const char* p, std::size_t n);

// Whether standard output is a terminal, where each block shows as it fills.
bool StandardOutputIsTerminal();
