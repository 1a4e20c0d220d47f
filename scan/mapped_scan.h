// The search of a regular file through mapped windows: no copy of the file's
// bytes, where the page cache holds large pages. There a mapped window comes
// in with one or two page faults and the search of the page cache itself
// takes less time than a read loop's copy and search; where the page cache holds
// small pages, each window costs a fault per 64 KiB and reads are faster, so
// the first window decides. Never where a mapping's read of a hole gives it
// storage (tmpfs, whose large pages made this pay most): a hole punched
// between the look for data and the mapping would be filled. Searches only:
// the masks of "/w" are checked against the bytes as read, which a view of
// the file itself is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "scan/acceptor.h"
#include "scan/finder.h"
#include "scan/handover.h"
#include "scan/options.h"

// The size of a window, on a multiple of itself in the file; files shorter
// than two are read.
constexpr std::size_t MAPPED_WINDOW = 4 << 20;

// Searches the whole windows at the start of the file for the string of n
// bytes, handing the occurrences to sink in file order, as the read loop
// would; lResume tells where that loop goes on. A file shortened
// meanwhile ends the windows there, and the read loop finds the end as a
// read would.
Handover ScanMapped(CFile& file, const Finder& finder, const ScanOptions& opt, std::size_t n,
                    ReportSink& sink);
