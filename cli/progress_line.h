// The progress line of a long run on a terminal: drawn on the error output
// and redrawn in place a few times a second, it tells how far the search
// is, at what rate, how many occurrences it found or masked, and the time
// left. Only on a terminal, while the run is in its foreground, and not
// before the run has lasted a second: pipes, files, background jobs and
// short runs see no byte of it.
//
// A thread of its own redraws it, so that it goes on while the scan waits
// (on a report that a pipe takes slowly, say), and what waits is never the
// scan: a draw that the terminal does not take at once is left out, and
// the next one tried.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/thread.h"

// What the line says: lPos bytes of a file of lSize bytes (-1: no size)
// searched in elapsed seconds, nCount occurrences masked (bMasking) or found.
std::string ProgressText(std::int64_t lSize, std::int64_t lPos, std::uint64_t nCount, bool bMasking,
                         double elapsed);

class ProgressLine final : public CConsoleOverlay {
  public:
    // For a file of lSize bytes, or -1 where it has no size; bMasking: the
    // count is of occurrences masked; bShared: standard output writes to
    // the same terminal, so the line is drawn only where the report's last
    // line has ended. It lies over theConsole for as long as it lives, and
    // is taken off it at its end: the console never holds a line that is
    // gone.
    ProgressLine(std::int64_t lSize, bool bMasking, bool bShared);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The search has reached offset lPos, with nCount occurrences so far.
    void Update(std::int64_t lPos, std::uint64_t nCount);

    // Around the report's writes to a shared terminal, on the thread that
    // writes it.
    void Hide() override;
    void Show() override;

  private:
    using Clock = std::chrono::steady_clock;
    // The redrawing thread's loop, until m_bStop.
    static void Redraw(void* pThis);
    // Draws the line now, if it may be; with m_mutex held.
    void Draw();

    const std::int64_t m_lSize;
    const bool m_bMasking, m_bShared;
    const Clock::time_point m_start = Clock::now();
    std::atomic<std::int64_t> m_lPos{0};
    std::atomic<std::uint64_t> m_nCount{0};

    std::mutex m_mutex;       // the terminal's line, and what follows
    std::size_t m_nWidth = 0; // of the line on the terminal, 0 when none is
    bool m_bDrawn = false;    // drawn at least once: Show draws it again
    bool m_bHidden = false;   // the report is being written, or the line is gone
    bool m_bStop = false;
    std::condition_variable m_wake;
    Clock::time_point m_lastDraw{}; // the latest draw
    Clock::time_point m_next;       // without the thread: the next draw, at the earliest
    CThread m_thread;
    bool m_bThread = false; // the thread runs
};
