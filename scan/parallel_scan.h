// The search of a large regular file by several threads, in blocks taken in
// file order: each worker reads and searches its own (block_worker.cpp),
// and the blocks are written out in file order, found lines and masks, one
// thread at a time (block_writer.cpp), so the report and the file are the
// sequential scan's. The ring of slots hands the blocks from workers to the
// writing with no lock (block_ring.h); how many threads, in what blocks, is
// the thread policy's (thread_policy.h). The main thread starts the workers
// and joins them; nothing else in the scan starts threads.
#pragma once

#include <cstddef>

#include "platform/file.h"
#include "scan/acceptor.h"
#include "scan/finder.h"
#include "scan/handover.h"
#include "scan/mask.h"
#include "scan/options.h"

// Searches the whole blocks of nBlock bytes at the start of the file for the
// string of n bytes, each block on one of nThreads threads (0: as many as
// pay, or none; then a report's blocks are shaped by the samples, ShapeFor),
// and hands their starts to acc in file order, as the read loop would with
// reads of the blocks' size; bSearched false when no block was. pMasker,
// the acceptor's, hands the masks behind the search to the device from the
// threads meanwhile. An error in a block ends the run as that loop would,
// with the report of the blocks before it written.
Handover ScanParallel(CFile& file, const Finder& finder, Acceptor& acc, Masker* pMasker,
                      const ScanOptions& opt, std::size_t n, std::size_t nBlock, unsigned nThreads);
