#include "scan/acceptor.h"

#include "scan/bytes.h"

bool LetterChecks::Pass(const Window& w, std::size_t p, std::int64_t lMaskEnd) const {
    const std::int64_t lAt = w.lBase + static_cast<std::int64_t>(p);
    if (m_bLeft && w.HasBefore(p) && lAt != lMaskEnd && IsLetter(w.pBytes[p - 1])) return false;
    if (m_bRight && w.HasAfter(p, m_n) && IsLetter(w.pBytes[p + m_n])) return false;
    return true;
}

ScanStep Acceptor::Take(const Window& w, std::size_t p) {
    const std::int64_t lAt = w.lBase + static_cast<std::int64_t>(p);
    if (lAt < m_lMaskEnd || !m_checks.Pass(w, p, m_lMaskEnd)) return ScanStep::goOn;
    m_bFound = true;
    if (m_pMade != nullptr) {
        m_sink.AppendFound(*m_pMade, lAt);
        ++m_nMade;
    } else {
        m_sink.Found(lAt);
    }
    if (m_pMasker == nullptr) return ScanStep::goOn;
    if (MaskMatch(*m_pMasker, w.pBytes + p, lAt) == MASK_FAILED) return ScanStep::over;
    m_lMaskEnd = lAt + static_cast<std::int64_t>(m_n);
    // A held signal ends the run here, between two occurrences.
    m_sink.SafePoint();
    return ScanStep::goOn;
}

ScanStep TakeStarts(const Finder& finder, Acceptor& acc, const Window& w, FindState& st) {
    std::size_t p;
    while ((p = FindNext(finder, w.pBytes, w.Hay(), st)) != FIND_NONE) {
        const std::int64_t lMaskEnd = acc.MaskEnd();
        if (acc.Take(w, p) == ScanStep::over) return ScanStep::over;
        // The finder's remembered prefix may now be masked, so it restarts with none: base 100,
        // mask end 108 gives position 8.
        if (acc.MaskEnd() != lMaskEnd)
            st = FindState{static_cast<std::size_t>(acc.MaskEnd() - w.lBase), 0};
    }
    return ScanStep::goOn;
}
