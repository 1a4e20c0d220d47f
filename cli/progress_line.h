// The progress line of a long run on a terminal: drawn on the error output
// and redrawn in place a few times a second, it tells how far the search
// is, at what rate, how many occurrences it found or masked, and the time
// left. Only on a terminal, and not before the run has lasted a second:
// pipes, files and short runs see no byte of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/console.h"

class ProgressLine final : public CConsoleOverlay {
  public:
    // For a file of lSize bytes, or -1 where it has no size; bMasking: the
    // count is of occurrences masked; bShared: standard output writes to
    // the same terminal, so the line is drawn only where the report's last
    // line has ended.
    // It lies over theConsole for as long as it lives, and is taken off it
    // at its end: the console never holds a line that is gone.
    ProgressLine(std::int64_t lSize, bool bMasking, bool bShared);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The search has reached offset lPos, with nCount occurrences so far.
    void Update(std::int64_t lPos, std::uint64_t nCount);

    void Hide() override;
    void Show() override;

    // What the line says, elapsed seconds into the run.
    std::string Text(double elapsed) const;

  private:
    using Clock = std::chrono::steady_clock;
    void Draw();

    const std::int64_t m_lSize;
    const bool m_bMasking, m_bShared;
    const Clock::time_point m_start = Clock::now();
    Clock::time_point m_next; // the next redraw, at the earliest
    std::int64_t m_lPos = 0;
    std::uint64_t m_nCount = 0;
    std::size_t m_nWidth = 0; // of the line on the terminal, 0 when none is
    bool m_bDrawn = false;    // drawn at least once: Show draws it again
};
