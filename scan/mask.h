// Masking accepted occurrences in place with asterisks, one at a time, in
// file order.
//
// A regular file is masked through a shared mapping of a window of it: the
// occurrence's bytes in the file are compared with the bytes as read and
// then filled with asterisks, nanoseconds apart, with no system call
// between (mask_view.cpp). Nothing but the occurrence is ever written, not
// even a byte around it with its own value, and a file that another process
// shortened is never lengthened again. Where the system refuses the mapping
// of a window, and on a device, each occurrence is read back and written by
// a positioned write of its own bytes alone (mask_write.cpp). No asterisk is
// stored without a check right before it that the file still holds the byte
// as read there. The stores go to the device behind the masks, while the
// search goes on (write_behind.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/file_view.h"
#include "scan/report_sink.h"
#include "scan/result.h"

// The window mapped for masking, on a boundary of its size: a dense file
// costs a handful of mappings, not a system call per occurrence.
constexpr std::size_t MASK_WINDOW = 2 << 20;
// Where views may span files, the window reaches from there this far, or
// past the file's end: a run of rare masks maps once, since every unmapping
// interrupts each processor that ran one of the threads (a rare string's
// masks would cost more than its search with a window each). Masks that
// come denser than MASK_DENSE a MASK_WINDOW end that for the run: its
// windows are MASK_WINDOW long again, so that the pages stored into are
// unmapped behind the masks (a dense run's threads are stopped, and
// unmapping costs it little). A window of MASK_WINDOW serves where a longer
// one is refused.
constexpr std::int64_t MASK_SPAN = std::int64_t{64} << 30;
constexpr std::size_t MASK_DENSE = 64;
// How far the masks go before those behind them are handed to the device.
// Each time costs the thread that hands them on a system call and
// interrupts the processors of the threads once, yet short stretches do
// best: the device writes while the search goes on, and the flush at the
// end waits on little.
constexpr std::int64_t WRITE_BEHIND = std::int64_t{2} << 20;

struct Masker {
    Masker(CFile& file, const std::string& sText, ReportSink& sink);

    CFile& file;
    const std::string& sText;
    const std::string sStars; // the string's length in asterisks
    ReportSink& sink;         // told of every byte stored and every one not
    std::string sScratch;     // the file's bytes read back
    const bool bRegular;      // a regular file, masked through views

    // The mapped store's.
    CFileView view;
    std::int64_t lRefused = -1; // the window whose mapping was refused last, or -1
    bool bSpanning = false;     // the view reaches past its MASK_WINDOW
    std::int64_t lViewFrom = 0; // where it starts
    std::size_t nInView = 0;    // the masks it took
    bool bDense = false;        // masks came dense: no more spanning views

    // The hand-over's. The stores not yet handed to the device:
    // [lUnwrittenFrom, lUnwrittenTo), or none when lUnwrittenFrom is -1.
    std::int64_t lUnwrittenFrom = -1;
    std::int64_t lUnwrittenTo = 0;
    // While the threads run (bBehindElsewhere), a stretch due for the
    // device is left in [lDueFrom, lDueTo) for HandBehind, which any of them
    // calls; behind tells whether one waits or a thread is handing it on,
    // and the view is not mapped anew until that is done.
    bool bBehindElsewhere = false;
    std::atomic<std::uint32_t> behind{0};
    std::int64_t lDueFrom = 0;
    std::int64_t lDueTo = 0;
};

// bOn: from now on, a stretch of masks due for the device waits for
// HandBehind; else it goes at once, one still waiting first. Called only
// while no other thread calls HandBehind.
void HandBehindElsewhere(Masker& m, bool bOn);
// Hands the stretch of masks due for the device to it, if one waits and no
// other thread took it; any thread may call it, and the thread that masks
// goes on meanwhile.
void HandBehind(Masker& m);

// Masks the occurrence at file offset lStart whose bytes as read are pSeen,
// if they are still there, and tells the sink of each byte, in order.
// MASK_FAILED when a byte could not be written: the scan is over.
ScanStep MaskMatch(Masker& m, const unsigned char* pSeen, std::int64_t lStart);
