#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace {

// Not before the run has lasted this long, and then at most this often.
constexpr auto PROGRESS_AFTER = std::chrono::seconds(1);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(200);

// lBytes in the largest unit that keeps it above 1, with one decimal.
std::string Size(double bytes) {
    const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t u = 0;
    // Stops at the last unit however large the value: 1536 gives "1.5 KiB", 1023 stays "1023 B".
    while (bytes >= 1024 && u + 1 < sizeof UNITS / sizeof UNITS[0]) {
        bytes /= 1024;
        ++u;
    }
    char out[32];
    std::snprintf(out, sizeof out, u == 0 ? "%.0f %s" : "%.1f %s", bytes, UNITS[u]);
    return out;
}

// m:ss past a minute, h:mm:ss past an hour, from seconds rounded to whole.
std::string Duration(long long s) {
    char out[32];
    if (s < 60)
        std::snprintf(out, sizeof out, "%lld s", s);
    else if (s < 3600)
        std::snprintf(out, sizeof out, "%lld:%02lld", s / 60, s % 60);
    else
        std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return out;
}

} // namespace

std::string ProgressText(std::int64_t lSize, std::int64_t lPos, std::uint64_t nCount, bool bMasking,
                         double elapsed) {
    const double rate = elapsed > 0 ? static_cast<double>(lPos) / elapsed : 0;
    std::string out = "kvond: ";
    if (lSize > 0) {
        out += std::to_string(100 * lPos / lSize) + "% of ";
        out += Size(static_cast<double>(lSize));
    } else {
        out += Size(static_cast<double>(lPos));
    }
    out += ", " + Size(rate) + "/s, " + std::to_string(nCount) + (bMasking ? " masked" : " found");
    // The time left, where it is known and not yet nothing.
    if (lSize > 0 && rate > 0 && lPos < lSize) {
        const auto left = static_cast<long long>(static_cast<double>(lSize - lPos) / rate + 0.5);
        if (left > 0) out += ", " + Duration(left) + " left";
    }
    return out;
}

ProgressLine::ProgressLine(std::int64_t lSize, bool bMasking, bool bShared)
    : m_lSize(lSize), m_bMasking(bMasking), m_bShared(bShared), m_next(m_start + PROGRESS_AFTER) {
    theConsole.SetOverlay(this, bShared);
    // Without a thread (a process limit), the line is drawn as the scan
    // goes on.
    m_bThread = m_thread.Start(Redraw, this);
}

ProgressLine::~ProgressLine() {
    theConsole.DropOverlay();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    m_thread.Join();
}

void ProgressLine::Redraw(void* pThis) {
    ProgressLine& me = *static_cast<ProgressLine*>(pThis);
    std::unique_lock<std::mutex> lock(me.m_mutex);
    Clock::time_point next = me.m_start + PROGRESS_AFTER;
    while (!me.m_wake.wait_until(lock, next, [&me] { return me.m_bStop; })) {
        const Clock::time_point now = Clock::now();
        if (now >= me.m_lastDraw + PROGRESS_EVERY) me.Draw();
        next = std::max(now, me.m_lastDraw) + PROGRESS_EVERY;
    }
}

void ProgressLine::Update(std::int64_t lPos, std::uint64_t nCount) {
    m_lPos.store(lPos, std::memory_order_relaxed);
    m_nCount.store(nCount, std::memory_order_relaxed);
    if (m_bThread) return;
    const Clock::time_point now = Clock::now();
    if (now < m_next) return;
    m_next = now + PROGRESS_EVERY;
    const std::lock_guard<std::mutex> lock(m_mutex);
    Draw();
}

// Drawn over a terminal that the report shares only at the start of a
// line, so that it never sits beside a report line.
void ProgressLine::Draw() {
    if (m_bHidden || (m_bShared && !theConsole.AtLineStart()) || !ErrorOutputInForeground()) return;
    const std::chrono::duration<double> elapsed = Clock::now() - m_start;
    const std::string text =
        ProgressText(m_lSize, m_lPos.load(std::memory_order_relaxed),
                     m_nCount.load(std::memory_order_relaxed), m_bMasking, elapsed.count());
    // Blanks over what is left of a longer line before it.
    std::string line(1, '\r');
    line.append(text);
    if (text.size() < m_nWidth) line.append(m_nWidth - text.size(), ' ');
    // Part of it may have been written: what is there is blanked as well
    // next time.
    const bool bWhole = WriteToTerminalNow(line.data(), line.size());
    m_nWidth = bWhole ? text.size() : std::max(m_nWidth, text.size());
    m_bDrawn = true;
    m_lastDraw = Clock::now();
}

void ProgressLine::Hide() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bHidden = true;
    if (m_nWidth == 0 || !ErrorOutputInForeground()) return;
    std::string blank(m_nWidth + 2, ' ');
    blank.front() = blank.back() = '\r';
    // A terminal that does not take it now keeps the line: the erase is
    // given up rather than waited for.
    WriteToTerminalNow(blank.data(), blank.size());
    m_nWidth = 0;
}

// The line taken off for the report is put back at once, unless it was
// drawn less than a redraw's time ago: then the next redraw does.
void ProgressLine::Show() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bHidden = false;
    if (m_bDrawn && m_nWidth == 0 && Clock::now() >= m_lastDraw + PROGRESS_EVERY) Draw();
}
