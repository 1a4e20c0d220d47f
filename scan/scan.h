// The scan of the open file and the masking of what it accepts.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"
#include "scan/options.h"
#include "scan/report_sink.h"
#include "scan/result.h"

// Bytes asked for by each read, and the size of a block that a thread
// searches. Each read lands on a page boundary of its buffer at a file
// offset that is a multiple of this.
constexpr std::size_t SCAN_CHUNK = 256 * 1024;

// Scans file, open and at its start, for sText: hands every accepted
// occurrence to sink and, with opt.bOverwrite, masks each one. A large file
// is searched by several threads when the process may run on several
// processors; the events are the same.
ScanResult ScanFile(CFile& file, const std::string& sText, const ScanOptions& opt,
                    ReportSink& sink);

// The sequential scan alone, with reads of at most nChunk bytes.
ScanResult ScanFileChunked(CFile& file, const std::string& sText, const ScanOptions& opt,
                           ReportSink& sink, std::size_t nChunk);

// The threaded scan with blocks of nBlock bytes on nThreads threads, for a
// file of any size.
ScanResult ScanFileThreaded(CFile& file, const std::string& sText, const ScanOptions& opt,
                            ReportSink& sink, std::size_t nBlock, unsigned nThreads);
