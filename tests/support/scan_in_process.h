// The real scan run inside a test process, for the in-process tests and the
// scan fuzzer alike.
#pragma once

#include <cstddef>
#include <string>
#include <unistd.h>

#include "event_sink.h"
#include "scan/scan.h"

// Scans the file at pszPath for s with the given switches and reads of at
// most nChunk bytes, the events going to sink. With nThreads, the threaded
// scan does it with blocks of nChunk bytes. Returns false when the file
// cannot be opened; *pFound tells whether s was found.
inline bool ScanInProcess(const char* pszPath, const std::string& s, bool l, bool r, bool w,
                          std::size_t nChunk, unsigned nThreads, EventSink& sink, bool* pFound) {
    ScanOptions opt;
    opt.bOverwrite = w;
    opt.bCheckLeft = l;
    opt.bCheckRight = r;
    CFile file;
    CFileException error;
    if (!file.Open(CFileName(pszPath), CFile::modeReadWrite, &error)) return false;
    const ScanResult res = nThreads > 0 ? ScanFileThreaded(file, s, opt, sink, nChunk, nThreads)
                                        : ScanFileChunked(file, s, opt, sink, nChunk);
    *pFound = res.bFound;
    file.Close();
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
