// The front end's texts: the usage screen, the lines around the scan, and
// the report of what the scan finds, made from its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "scan/report_sink.h"

void WriteUsage();
void WriteBanner(const std::string& sFileName);
void WriteOpenFailed(const std::string& sFileName);
void WriteSearchLine(const std::string& sText);
void WriteNotFound(const std::string& sText);
void WriteClosing(const std::string& sFileName);

// The report of a scan for sText: a found line per occurrence, the masking's
// progress and error lines, all on the console; nothing with "/q" but the
// error lines. Without "/q", on a terminal, a long run also shows a progress
// line on the error output, of a file of lSize bytes (-1: no size).
class ConsoleReport final : public ReportSink {
  public:
    ConsoleReport(const std::string& sText, bool bQuiet, bool bMasking, std::int64_t lSize);
    ConsoleReport(const ConsoleReport&) = delete;
    ConsoleReport& operator=(const ConsoleReport&) = delete;
    ~ConsoleReport() override { Finish(); }

    // The scan is over: the progress line goes, before the closing lines.
    void Finish();

    void Found(std::int64_t lAt) override;
    void AppendFound(std::string& sOut, std::int64_t lAt) const override;
    std::size_t FoundMax() const override;
    void FoundMade(std::string_view sFound, std::size_t nFound) override;
    void MaskFailed(std::size_t k) override;
    void Masked(std::size_t from, std::size_t to) override;
    void Searched(std::int64_t lPos) override;
    void SafePoint() override;

  private:
    const std::string& m_sText;
    const bool m_bQuiet;
    const std::string m_sFoundHead; // as the console writes it
    const std::string m_sStars;     // the string's length in asterisks
    const bool m_bMasking;
    std::uint64_t m_nFound = 0, m_nMasked = 0;
    std::optional<ProgressLine> m_progress;
};
