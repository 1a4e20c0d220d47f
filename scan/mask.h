// Masking accepted occurrences in place with asterisks, one at a time, in
// file order.
//
// A regular file is masked through a shared mapping of a window of it: the
// occurrence's bytes in the file are compared with the bytes as read and
// then filled with asterisks, nanoseconds apart, with no system call
// between. Nothing but the occurrence is ever written, not even a byte
// around it with its own value, and a file that another process shortened
// is never lengthened again. Where the system refuses the mapping of a
// window, and on a device, each occurrence is read back and written by a
// positioned write of its own bytes alone. No asterisk is stored without a
// check right before it that the file still holds the byte as read there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/report_sink.h"
#include "platform/file.h"
#include "platform/file_view.h"
#include "scan/result.h"

// The window mapped for masking, on a boundary of its size: a dense file
// costs a handful of mappings, not a system call per occurrence.
constexpr std::size_t MASK_WINDOW = 2 << 20;
// Where views may span files, the window reaches from there an eighth of
// the page cache's room, or past the file's end: a run maps a few times,
// since every unmapping interrupts each processor that ran one of the
// threads (a rare string's masks cost more than its search with a window
// each: the masking rows of bench/run.sh). Not further, so that the pages
// a dense run stores into, mapped until the window moves on, never crowd
// the cache. A window of MASK_WINDOW serves where that is refused.
constexpr std::int64_t MASK_SPAN_SHARE = 8;

struct Masker {
    Masker(CFile& file, const std::string& sText, ReportSink& sink);

    CFile& file;
    const std::string& sText;
    const std::string sStars; // the string's length in asterisks
    ReportSink& sink;         // told of every byte stored and every one not
    std::string sScratch;     // the file's bytes read back
    CFileView view;
    const bool bRegular;        // a regular file, masked through views
    const std::int64_t lSpan;   // how far a window may reach, MASK_WINDOW at least
    std::int64_t lRefused = -1; // the window whose mapping was refused last, or -1
};

// Masks the occurrence at file offset lStart whose bytes as read are pSeen,
// if they are still there, and tells the sink of each byte, in order.
// MASK_FAILED when a byte could not be written: the scan is over.
ScanStep MaskMatch(Masker& m, const unsigned char* pSeen, std::int64_t lStart);
