// Plain C++ with no instruction-set flags: runs on any CPU.
#include <bit>

#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

std::int64_t weighted_and_count_portable(const std::uint64_t* planes, int plane_count,
                                         const std::uint64_t* other, std::int64_t words) {
    std::int64_t total = 0;
    for (int b = 0; b < plane_count; ++b) {
        const std::uint64_t* plane = planes + b * words;
        std::int64_t count = 0;
        for (std::int64_t w = 0; w < words; ++w) count += std::popcount(plane[w] & other[w]);
        total += count << b;
    }
    return total;
}

}  // namespace

WeightKernel portable_kernel() { return {weighted_and_count_portable, "portable"}; }

}  // namespace orvandel
