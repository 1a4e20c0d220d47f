// What the threads of a threaded scan share, and what each worker owns:
// the run's file, string and rules, the ring that hands the blocks out, and
// what the writing keeps. The workers (block_worker.cpp) search the blocks;
// whichever thread finds the next one ready writes it out
// (block_writer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/file.h"
#include "platform/thread.h"
#include "scan/acceptor.h"
#include "scan/aligned_buffer.h"
#include "scan/block_ring.h"
#include "scan/finder.h"
#include "scan/mask.h"
#include "scan/options.h"
#include "scan/thread_policy.h"
#include "scan/window.h"

struct Job;

// What a worker thread owns.
struct Worker {
    Job* pJob = nullptr;
    unsigned char* pBuf = nullptr; // its part of the job's buffers
    CStartGate* pStart = nullptr;  // it claims no block before this opens
    Window w;                      // of its latest block
    bool bResume = false;          // more starts follow from stResume, at its turn
    FindState stResume;
    // The owned block whose rest the writer searches in its buffer, until it is
    // written out; NO_BLOCK when its buffer is this worker's alone.
    std::size_t kOwned = NO_BLOCK;
    std::string sNoText; // what a sink that makes no lines makes: nothing
    // What it last learnt of the file's data: holes from lAsked to
    // data.lStart, data from there to data.lEnd.
    std::int64_t lAsked = INT64_MAX;
    CDataExtent data;
    CThread thread;
};

struct Job {
    Job(CFile& f, const Finder& fi, Acceptor& a, Masker* pM, const ScanOptions& o, std::size_t nLen,
        const BlockShape& shape, std::size_t nCount)
        : file(f), finder(fi), acc(a), pMasker(pM), opt(o), n(nLen), nBlockBytes(shape.nBlock),
          nSlotText(shape.nSlotText), nPad(CarryRoom(nLen)), ring(nCount) {}

    CFile& file;
    const Finder& finder;
    Acceptor& acc;
    Masker* const pMasker; // what masks the occurrences, or null
    const ScanOptions& opt;
    const std::size_t n;           // the string's length
    const std::size_t nBlockBytes; // the bytes of a block
    const std::size_t nSlotText;   // the found lines a block's results keep
    const std::size_t nPad;        // room before a block's first byte in a buffer
    BlockRing ring;
    // The workers' buffers, one after another: one mapping for all, whose
    // unmapping at the end interrupts the processors the threads ran on once,
    // where a buffer each did so for every buffer in turn.
    AlignedBuffer buffers;
    // Open once the threads started at once, and those the look adds, are
    // started.
    CStartGate startedNow, startedAfterLook;

    std::exception_ptr pError;   // set by the writer that stops, before the stop
    bool bFound = false;         // written by writers only
    std::size_t nDenseInRow = 0; // owned blocks written in a row; writers only
};

// A worker's thread: claims blocks, searches them and writes out the ready
// ones when its block is the next, until the blocks run out or the threads
// stop.
void RunWorker(void* pWorker);

// With the writing taken: writes out the ready blocks in order while the
// next one is ready, then lets the writing go, taking it up again for a
// block made ready meanwhile.
void WriteReady(Job& job);
