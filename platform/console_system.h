// What the console needs of the system: the console stream's own file, not
// for other callers.
#pragma once

#include <cstddef>

// Writes all of p to standard output; an error loses these bytes only.
void WriteToStandardOutput(const char* p, std::size_t n);

// Whether standard output is a terminal, where each block shows as it fills.
bool StandardOutputIsTerminal();
