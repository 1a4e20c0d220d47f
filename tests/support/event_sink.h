// A sink of the tests' own for the scan's events, in place of the report:
// what the scan found and masked, as a log the model can be held against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/report_sink.h"

class EventSink final : public ReportSink {
  public:
    // Each found occurrence 1-based, a line each, with its masking: the
    // ranges of the string's bytes done with, joined where one follows
    // another, and each byte refused.
    std::string log;
    std::int64_t lSearched = 0; // the furthest offset searched
    int nSafePoints = 0;

    void Found(std::int64_t lAt) override {
        EndMask();
        log += "found " + std::to_string(lAt + 1) + "\n";
    }
    void AppendFound(std::string& sOut, std::int64_t lAt) const override {
        sOut += std::to_string(lAt) + ",";
    }
    std::size_t FoundMax() const override { return 21; }
    void FoundMade(std::string_view sFound, std::size_t nFound) override {
        std::size_t nSeen = 0;
        while (!sFound.empty()) {
            const std::size_t comma = sFound.find(',');
            Found(std::stoll(std::string(sFound.substr(0, comma))));
            sFound.remove_prefix(comma + 1);
            ++nSeen;
        }
        if (nSeen != nFound)
            log += "made " + std::to_string(nFound) + " of " + std::to_string(nSeen) + "\n";
    }
    void MaskFailed(std::size_t k) override {
        EndMask();
        log += "refused " + std::to_string(k) + "\n";
    }
    void Masked(std::size_t from, std::size_t to) override {
        if (m_nTo == from && m_nFrom >= 0) {
            m_nTo = to;
            return;
        }
        EndMask();
        m_nFrom = static_cast<std::int64_t>(from);
        m_nTo = to;
    }
    void Searched(std::int64_t lPos) override { lSearched = std::max(lSearched, lPos); }
    void SafePoint() override { ++nSafePoints; }

    // The log with the last masking in it.
    const std::string& Log() {
        EndMask();
        return log;
    }

  private:
    void EndMask() {
        if (m_nFrom < 0) return;
        log += "masked " + std::to_string(m_nFrom) + "-" + std::to_string(m_nTo) + "\n";
        m_nFrom = -1;
    }
    std::int64_t m_nFrom = -1;
    std::size_t m_nTo = 0;
};

// The log of a scan that found the 1-based offsets and, when bMasked,
// masked each occurrence of n bytes whole.
inline std::string EventLog(const std::vector<std::int64_t>& offsets, bool bMasked, std::size_t n) {
    std::string log;
    for (const std::int64_t b : offsets) {
        log += "found " + std::to_string(b) + "\n";
        if (bMasked) log += "masked 0-" + std::to_string(n) + "\n";
    }
    return log;
}
