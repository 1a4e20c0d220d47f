// The real scan run inside a test process, for the in-process tests and the
// scan fuzzer alike.
#pragma once

#include <cstddef>
#include <string>
#include <unistd.h>

#include "platform/console.h"
#include "scan/scan.h"
#include "scan/state.h"

// Scans the file at pszPath for s with the given switches and reads of at
// most nChunk bytes, the report going to wherever descriptor 1 points. With
// nThreads, the threaded scan does it with blocks of nChunk bytes. Returns
// false when the file cannot be opened.
inline bool ScanInProcess(const char* pszPath, const std::string& s, bool l, bool r, bool w,
                          std::size_t nChunk, unsigned nThreads = 0) {
    bOverwrite = w;
    bCheckLeft = l;
    bCheckRight = r;
    bQuiet = 0;
    bFound = 0;
    CFileException error;
    if (!theFile.Open(pszPath, CFile::modeReadWrite, &error)) return false;
    if (nThreads > 0)
        ScanFileThreaded(s, nChunk, nThreads);
    else
        ScanFileChunked(s, nChunk);
    theFile.Close();
    theConsole.Flush();
    return true;
}

// All of a descriptor's bytes, from its start.
inline std::string ReadAll(int fd) {
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(got));
    return s;
}
