/*
 * Holds the storage for the run's shared state, each flag starting clear.
 */
#include "scan/state.h"

int bOverwrite = 0;
int bQuiet = 0;
int bCheckLeft = 0;
int bCheckRight = 0;
int bFound = 0;

std::int64_t lFilePos = 0;

CFile theFile;
