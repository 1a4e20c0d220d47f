// What a run asks of the scan: the four switches, parsed once by the front
// end and handed down. Nothing in the scan reads a process global.
#pragma once

struct ScanOptions {
    int bOverwrite = 0;  // "/w": mask accepted occurrences
    int bQuiet = 0;      // "/q": write no report lines
    int bCheckLeft = 0;  // "/l": reject an occurrence with a letter before it
    int bCheckRight = 0; // "/r": reject an occurrence with a letter after it
};
