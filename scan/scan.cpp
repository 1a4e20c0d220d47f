#include "scan/scan.h"

#include "scan/finder.h"
#include "scan/found_line.h"
#include "scan/parallel_scan.h"
#include "scan/sequential_scan.h"
#include "scan/state.h"

namespace {

// nBlock 0: the sequential scan alone; nThreads 0: as many as pay.
void Scan(const std::string& sText, std::size_t nChunk, std::size_t nBlock, unsigned nThreads) {
    if (sText.empty()) return; // an empty string matches nowhere
    Finder finder;
    InitFinder(finder, reinterpret_cast<const unsigned char*>(sText.data()), sText.size());
    const std::string sFoundHead = FoundHead(sText);
    std::int64_t lStart = 0, lMaskEnd = -1;
    if (nBlock > 0) lStart = ScanParallel(finder, sText, sFoundHead, nBlock, nThreads, lMaskEnd);
    if (lStart != PARALLEL_ENDED)
        ScanSequential(finder, sText, sFoundHead, nChunk, lStart, lMaskEnd);
}

} // namespace

void ScanFile(const std::string& sText) {
    Scan(sText, SCAN_CHUNK, SCAN_CHUNK, 0);
}

void ScanFileChunked(const std::string& sText, std::size_t nChunk) {
    Scan(sText, nChunk, 0, 0);
}

void ScanFileThreaded(const std::string& sText, std::size_t nBlock, unsigned nThreads) {
    Scan(sText, nBlock, nBlock, nThreads);
}
