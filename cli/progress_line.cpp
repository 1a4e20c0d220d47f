#include "cli/progress_line.h"

#include <cstdio>

namespace {

// Not before the run has lasted this long, and then at most this often.
constexpr auto PROGRESS_AFTER = std::chrono::seconds(1);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(200);

// lBytes in the largest unit that keeps it above 1, with one decimal.
std::string Size(double bytes) {
    const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t u = 0;
    while (bytes >= 1024 && u + 1 < sizeof UNITS / sizeof UNITS[0]) {
        bytes /= 1024;
        ++u;
    }
    char out[32];
    std::snprintf(out, sizeof out, u == 0 ? "%.0f %s" : "%.1f %s", bytes, UNITS[u]);
    return out;
}

std::string Duration(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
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

ProgressLine::ProgressLine(std::int64_t lSize, bool bMasking, bool bShared)
    : m_lSize(lSize), m_bMasking(bMasking), m_bShared(bShared), m_next(m_start + PROGRESS_AFTER) {
    theConsole.SetOverlay(this, bShared);
}

ProgressLine::~ProgressLine() {
    theConsole.DropOverlay();
}

std::string ProgressLine::Text(double elapsed) const {
    const double rate = elapsed > 0 ? static_cast<double>(m_lPos) / elapsed : 0;
    char out[160];
    int n;
    if (m_lSize > 0)
        n = std::snprintf(
            out, sizeof out, "kvond: %d%% of %s",
            static_cast<int>(100 * static_cast<double>(m_lPos) / static_cast<double>(m_lSize)),
            Size(static_cast<double>(m_lSize)).c_str());
    else
        n = std::snprintf(out, sizeof out, "kvond: %s", Size(static_cast<double>(m_lPos)).c_str());
    n += std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), ", %s/s, %llu %s",
                       Size(rate).c_str(), static_cast<unsigned long long>(m_nCount),
                       m_bMasking ? "masked" : "found");
    if (m_lSize > 0 && rate > 0 && m_lPos < m_lSize)
        std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), ", %s left",
                      Duration(static_cast<double>(m_lSize - m_lPos) / rate).c_str());
    return out;
}

void ProgressLine::Update(std::int64_t lPos, std::uint64_t nCount) {
    m_lPos = lPos;
    m_nCount = nCount;
    const Clock::time_point now = Clock::now();
    if (now < m_next) return;
    m_next = now + PROGRESS_EVERY;
    Draw();
}

void ProgressLine::Draw() {
    if (m_bShared && !theConsole.AtLineStart()) return;
    const std::chrono::duration<double> elapsed = Clock::now() - m_start;
    const std::string text = Text(elapsed.count());
    // Blanks over what is left of a longer line before it.
    std::string line(1, '\r');
    line.append(text);
    if (text.size() < m_nWidth) line.append(m_nWidth - text.size(), ' ');
    WriteToTerminal(line.data(), line.size());
    m_nWidth = text.size();
    m_bDrawn = true;
}

void ProgressLine::Hide() {
    if (m_nWidth == 0) return;
    std::string blank(m_nWidth + 2, ' ');
    blank.front() = blank.back() = '\r';
    WriteToTerminal(blank.data(), blank.size());
    m_nWidth = 0;
}

void ProgressLine::Show() {
    if (m_bDrawn && m_nWidth == 0) Draw();
}
