// Plain C++ with no instruction-set flags: runs on any CPU.
#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Without an instruction-set flag std::popcount becomes a library call;
// the bit-parallel sum stays in registers.
inline std::int64_t popcount_word(std::uint64_t x) {
    // Each two-bit field becomes its own bit count: 11 gives 3 - 1 = 2, so no field borrows from
    // its neighbour.
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    // Two nibble counts add up to at most 8, which fits in four bits, so one mask after the sum is
    // enough.
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    // The product gathers all eight byte counts in the top byte; their sum is at most 64, so it
    // cannot overflow.
    return static_cast<std::int64_t>((x * 0x0101010101010101u) >> 56);
}

std::int64_t weighted_and_count_portable(const std::uint64_t* planes, int plane_count,
                                         const std::uint64_t* other, std::int64_t words) {
    std::int64_t total = 0;
    for (int b = 0; b < plane_count; ++b) {
        const std::uint64_t* plane = planes + b * words;
        std::int64_t count = 0;
        for (std::int64_t w = 0; w < words; ++w) count += popcount_word(plane[w] & other[w]);
        // Plane b stands for 2^b: counts of 3 in plane 0 and 2 in plane 1 give 3 + 4 = 7.
        total += count << b;
    }
    return total;
}

void weighted_and_counts_portable(const std::uint64_t* planes, int plane_count,
                                  const std::uint64_t* rows, std::int64_t words,
                                  const std::int64_t* partners, std::int64_t count,
                                  std::int64_t* out) {
    for (std::int64_t k = 0; k < count; ++k)
        out[k] = weighted_and_count_portable(planes, plane_count, rows + partners[k] * words, words);
}

}  // namespace

WeightKernel portable_kernel() {
    return {weighted_and_count_portable, weighted_and_counts_portable, "portable"};
}

}  // namespace orvandel
