// What the front end and the scan share for one run: the switch flags, the
// found flag and the one file object.
#pragma once

#include <cstdint>

#include "platform/file.h"

extern int bOverwrite;  // "/w": mask accepted occurrences
extern int bQuiet;      // "/q": write no report lines
extern int bCheckLeft;  // "/l": reject an occurrence with a letter before it
extern int bCheckRight; // "/r": reject an occurrence with a letter after it
extern int bFound;      // an occurrence was accepted

// Position just past the bytes of the latest read.
extern std::int64_t lFilePos;

extern CFile theFile;
