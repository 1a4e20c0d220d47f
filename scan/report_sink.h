// What the scan hands to the report, as it goes: the scan writes no byte of
// the console and ends no run itself. The scan owns this interface; the
// front end implements it, turning the events into the report's texts (and
// a progress line on a terminal), and a test implements its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The byte that every masked byte of the file becomes, as the report's
// "wrote" lines show it.
constexpr char MASK_BYTE = '*';

class ReportSink {
  public:
    virtual ~ReportSink() = default;

    // An occurrence accepted at 0-based file offset lAt, in file order.
    virtual void Found(std::int64_t lAt) = 0;
    // Appends to sOut what Found(lAt) would report, so that a thread can
    // make the found lines of its block ahead of their turn. Safe on any
    // thread at once.
    virtual void AppendFound(std::string& sOut, std::int64_t lAt) const = 0;
    // The most AppendFound appends for one occurrence.
    virtual std::size_t FoundMax() const = 0;
    // The nFound occurrences that AppendFound made sFound of, in file order,
    // in place of their Found.
    virtual void FoundMade(std::string_view sFound, std::size_t nFound) = 0;
    // Masking the occurrence last found, its bytes in order: byte k could
    // not be written ...
    virtual void MaskFailed(std::size_t k) = 0;
    // ... and the string's bytes [from, to) are done with: stored, or the
    // one just refused.
    virtual void Masked(std::size_t from, std::size_t to) = 0;
    // The file is searched up to offset lPos.
    virtual void Searched(std::int64_t lPos) = 0;
    // No occurrence is half masked and all that was found is handed over:
    // a signal held meanwhile may end the run here. Only ever on the thread
    // that hands the occurrences over.
    virtual void SafePoint() = 0;
};
