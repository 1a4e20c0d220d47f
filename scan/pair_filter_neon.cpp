// NEON, always there on 64-bit ARM: 16 starts a vector. NEON has no byte
// mask move; a shift-and-narrow leaves four bits a lane, in memory order
// from the lowest on every 64-bit ARM this runs on, and the top one of each
// four is kept.
#include <arm_neon.h>

#include <cstdint>

#include "scan/pair_filter.h"
#include "scan/pair_filter_loop.h"

namespace {

struct Neon {
    using Vec = uint8x16_t;
    using Mask = std::uint64_t;
    static constexpr std::size_t BYTES = 16;
    static Vec Splat(unsigned char c) { return vdupq_n_u8(c); }
    static Vec Load(const unsigned char* p) { return vld1q_u8(p); }
    static Vec Matches(Vec v, Vec o, Vec c) { return vceqq_u8(vorrq_u8(v, o), c); }
    static Vec Both(Vec a, Vec b) { return vandq_u8(a, b); }
    static bool None(Vec h) { return vmaxvq_u8(h) == 0; }
    static Mask Starts(Vec h) {
        const uint8x8_t narrow = vshrn_n_u16(vreinterpretq_u16_u8(h), 4);
        return vget_lane_u64(vreinterpret_u64_u8(narrow), 0) & 0x8888888888888888ull;
    }
    static std::size_t First(Mask m) { return static_cast<std::size_t>(__builtin_ctzll(m)) / 4; }
    static Mask WithoutFirst(Mask m) { return m & (m - 1); }
};

} // namespace

std::size_t PairFilterNeon(const FilterBytes& f, const unsigned char* hay, std::size_t from,
                           std::size_t end) {
    return FilterOver<Neon>(f, hay, from, end);
}
