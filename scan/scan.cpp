#include "scan/scan.h"

#include <algorithm>
#include <new>
#include <optional>

#include "platform/memory.h"
#include "scan/acceptor.h"
#include "scan/aligned_buffer.h"
#include "scan/finder.h"
#include "scan/mapped_scan.h"
#include "scan/parallel_scan.h"
#include "scan/sequential_scan.h"

namespace {

// The first bytes of a regular file tell which of the string's bytes are
// rare; a device is not read ahead of its scan.
void Tune(CFile& file, Finder& finder) {
    if (file.RegularSize() <= 0) return;
    // Without the memory the finder keeps its first choice.
    AlignedBuffer bytes;
    try {
        bytes = AllocAligned(FINDER_SAMPLE);
    } catch (const std::bad_alloc&) {
        return;
    }
    TuneFinder(finder, bytes.get(), file.ReadAt(bytes.get(), FINDER_SAMPLE, 0));
}

// nBlock 0: the sequential scan alone; nThreads 0: as many as pay.
ScanResult Scan(CFile& file, const std::string& sText, const ScanOptions& opt, ReportSink& sink,
                std::size_t nChunk, std::size_t nBlock, unsigned nThreads) {
    if (sText.empty()) return {}; // an empty string matches nowhere
    const std::size_t n = sText.size();
    // A file larger than the page cache can hold for this process would only
    // push other processes' pages out, and its own first pages before the
    // last: its reads leave the cache as they found it.
    if (file.RegularSize() > PageCacheRoom()) file.LeaveCacheAsFound();
    Finder finder;
    InitFinder(finder, reinterpret_cast<const unsigned char*>(sText.data()), n);
    Tune(file, finder);
    std::optional<Masker> masker;
    if (opt.bOverwrite) masker.emplace(file, sText, sink);
    Acceptor acc(opt, n, sink, masker ? &*masker : nullptr);

    Handover h;
    if (nBlock > 0)
        h = ScanParallel(file, finder, acc, masker ? &*masker : nullptr, opt, n, nBlock, nThreads);
    // No threads: on one processor, a mapped search where the page cache
    // makes it pay, the read loop and the mapped windows taking turns where
    // the pages change size.
    if (nBlock > 0 && !h.bSearched) h = ScanMapped(file, finder, opt, n, sink, 0);
    bool bFound = h.bFound;
    while (h.step == ScanStep::goOn) {
        const std::int64_t lStop =
            ScanSequential(file, finder, acc, n, nChunk, h.lResume, h.lRemap);
        if (lStop < 0) break;
        h = ScanMapped(file, finder, opt, n, sink, lStop);
        bFound = bFound || h.bFound;
    }
    return ScanResult{acc.Found() || bFound};
}

} // namespace

ScanResult ScanFile(CFile& file, const std::string& sText, const ScanOptions& opt,
                    ReportSink& sink) {
    return Scan(file, sText, opt, sink, SCAN_CHUNK, SCAN_CHUNK, 0);
}

ScanResult ScanFileChunked(CFile& file, const std::string& sText, const ScanOptions& opt,
                           ReportSink& sink, std::size_t nChunk) {
    return Scan(file, sText, opt, sink, nChunk, 0, 0);
}

ScanResult ScanFileThreaded(CFile& file, const std::string& sText, const ScanOptions& opt,
                            ReportSink& sink, std::size_t nBlock, unsigned nThreads) {
    return Scan(file, sText, opt, sink, nBlock, nBlock, nThreads);
}
