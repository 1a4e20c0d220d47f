// The search of a regular file through mapped windows: no copy of the file's
// bytes, where the page cache holds large pages. There a mapped window comes
// in with one or two page faults and the search of the page cache itself
// takes less time than a read loop's copy and search; where the page cache
// holds small pages, each window costs a fault per 64 KiB and reads are
// faster. A file's pages are of both kinds (the head of a file read back or
// written comes in small pages while the kernel's readahead grows, and
// pages read again after the cache let them go come small too), so each
// window is looked at before it is mapped, and the read loop takes those
// that do not pay. Never where a mapping's read of a hole gives it storage
// (tmpfs, whose large pages made this pay most): a hole punched between the
// look for data and the mapping would be filled. Searches only: the masks
// of "/w" are checked against the bytes as read, which a view of the file
// itself is not.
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

// Searches the whole windows of the file from lFrom, a multiple of the
// window, for the string of n bytes, handing the occurrences to sink in
// file order, as the read loop would, up to the first window that does not
// map: lResume tells where the read loop goes on, and lRemap where it hands
// back to mapped windows. A file shortened meanwhile ends the windows
// there, and the read loop finds the end as a read would.
Handover ScanMapped(CFile& file, const Finder& finder, const ScanOptions& opt, std::size_t n,
                    ReportSink& sink, std::int64_t lFrom);
