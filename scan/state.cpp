// The console header comes first: its exit-time flush must outlive theFile,
// which is defined after it here and so destroyed before it.
#include "platform/console.h"

#include "scan/state.h"

int bOverwrite = 0;
int bQuiet = 0;
int bCheckLeft = 0;
int bCheckRight = 0;
int bFound = 0;

std::int64_t lFilePos = 0;

CFile theFile;
