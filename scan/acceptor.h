// What becomes of a start that the finder proposes: the one rule that both
// scans hand their starts to, in file order. A start inside the last masked
// occurrence is passed over, as the search goes on past its asterisks; one
// with a letter beside it under "/l" or "/r" is not accepted; an accepted
// one gets its found line and, with "/w", its mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/finder.h"
#include "scan/mask.h"
#include "scan/options.h"
#include "scan/report_sink.h"
#include "scan/result.h"
#include "scan/window.h"

// The letter checks alone: what a thread may apply to a window by itself.
class LetterChecks {
  public:
    LetterChecks(const ScanOptions& opt, std::size_t n)
        : m_bLeft(opt.bCheckLeft != 0), m_bRight(opt.bCheckRight != 0), m_n(n) {}

    // Whether the occurrence at w.pBytes[p] passes "/l" and "/r", each
    // looking at its neighbour where the window holds it. One that starts at
    // lMaskEnd has an asterisk on its left.
    bool Pass(const Window& w, std::size_t p, std::int64_t lMaskEnd) const;

  private:
    bool m_bLeft, m_bRight;
    std::size_t m_n;
};

class Acceptor {
  public:
    // Accepted occurrences go to sink, or, given pMade, are made ahead into
    // it by the sink, to be handed over later (TakeMade). With pMasker, they
    // are masked; without, the acceptor holds no state but Found.
    Acceptor(const ScanOptions& opt, std::size_t n, ReportSink& sink, Masker* pMasker,
             std::string* pMade = nullptr)
        : m_checks(opt, n), m_n(n), m_sink(sink), m_pMasker(pMasker), m_pMade(pMade) {}

    // The start p of window w, after every start before it. over: a masking
    // failed and the scan ends here.
    ScanStep Take(const Window& w, std::size_t p);

    bool Found() const { return m_bFound; }
    // How many occurrences were made into pMade since the last call.
    std::size_t TakeMade() {
        const std::size_t n = m_nMade;
        m_nMade = 0;
        return n;
    }
    ReportSink& Sink() const { return m_sink; }
    // File offset just past the last masked occurrence, or -1.
    std::int64_t MaskEnd() const { return m_lMaskEnd; }

  private:
    const LetterChecks m_checks;
    const std::size_t m_n;
    ReportSink& m_sink;
    Masker* const m_pMasker;
    std::string* const m_pMade;
    std::size_t m_nMade = 0;
    bool m_bFound = false;
    std::int64_t m_lMaskEnd = -1;
};

// Hands acc the starts that finder finds in w from st on, in file order,
// and moves st past them. After a mask the search goes on past its
// asterisks: no start inside it is even looked for. over when a masking
// failed.
ScanStep TakeStarts(const Finder& finder, Acceptor& acc, const Window& w, FindState& st);
