// What the progress line says: the share searched and the size, the rate,
// the count, and the time left where it is known and not yet nothing.
#include <gtest/gtest.h>

#include "cli/progress_line.h"

namespace {

constexpr std::int64_t MIB = 1 << 20;

struct TextCase {
    std::int64_t lSize, lPos;
    std::uint64_t nCount;
    bool bMasking;
    double elapsed;
    const char* want;
};

const TextCase TEXTS[] = {
    {4 * MIB, MIB, 3, false, 1, "kvond: 25% of 4.0 MiB, 1.0 MiB/s, 3 found, 3 s left"},
    {4 * MIB, MIB, 3, true, 1, "kvond: 25% of 4.0 MiB, 1.0 MiB/s, 3 masked, 3 s left"},
    // Past a minute as m:ss, past an hour as h:mm:ss, rounded to the second.
    {61 * MIB, MIB, 0, false, 1, "kvond: 1% of 61.0 MiB, 1.0 MiB/s, 0 found, 1:00 left"},
    {60 * MIB + MIB / 2, MIB, 0, false, 1, "kvond: 1% of 60.5 MiB, 1.0 MiB/s, 0 found, 1:00 left"},
    {60 * MIB + MIB / 3, MIB, 0, false, 1, "kvond: 1% of 60.3 MiB, 1.0 MiB/s, 0 found, 59 s left"},
    {3601 * MIB, MIB, 0, false, 1, "kvond: 0% of 3.5 GiB, 1.0 MiB/s, 0 found, 1:00:00 left"},
    {3601 * MIB + 754 * MIB, MIB, 0, false, 1,
     "kvond: 0% of 4.3 GiB, 1.0 MiB/s, 0 found, 1:12:34 left"},
    // Nothing left, or not known: no time.
    {MIB + 100, MIB, 7, false, 1, "kvond: 99% of 1.0 MiB, 1.0 MiB/s, 7 found"},
    {MIB, MIB, 7, false, 1, "kvond: 100% of 1.0 MiB, 1.0 MiB/s, 7 found"},
    {4 * MIB, 0, 0, false, 0, "kvond: 0% of 4.0 MiB, 0 B/s, 0 found"},
    {-1, 1536, 1, false, 2, "kvond: 1.5 KiB, 768 B/s, 1 found"},
};

TEST(ProgressText, Table) {
    for (const TextCase& c : TEXTS)
        EXPECT_EQ(ProgressText(c.lSize, c.lPos, c.nCount, c.bMasking, c.elapsed), c.want)
            << c.lSize << " " << c.lPos << " " << c.elapsed;
}

} // namespace
