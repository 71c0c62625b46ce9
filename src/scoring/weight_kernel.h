// The kernel of the pair scan: the weighted count of the features that two
// packed bit rows share.
#pragma once

#include <cstdint>

#include "scoring/pair_scan.h"

namespace orvandel {

// Bit planes of the feature weights, for one row. Plane b, words
// [b * words, (b + 1) * words), holds the row's bits at the features whose
// weight has bit b set. Padding bits past the last feature are zero, as in
// the rows themselves.
//
// weighted_and_count(planes, plane_count, other, words) gives
//   sum over b of popcount(plane b AND other) * 2^b,
// which is the total weight of the features set in both the row and `other`.
using WeightedAndCount = std::int64_t (*)(const std::uint64_t* planes, int plane_count,
                                          const std::uint64_t* other, std::int64_t words);

// The same for many partners at once: for k < count,
//   out[k] = weighted_and_count(planes, plane_count, rows + partners[k] * words, words).
using WeightedAndCounts = void (*)(const std::uint64_t* planes, int plane_count,
                                   const std::uint64_t* rows, std::int64_t words,
                                   const std::int64_t* partners, std::int64_t count,
                                   std::int64_t* out);

struct WeightKernel {
    WeightedAndCount weighted_and_count;
    WeightedAndCounts weighted_and_counts;
    const char* name;
};

WeightKernel portable_kernel();
bool avx2_kernel_available();  // built in, and the CPU runs it
WeightKernel avx2_kernel();
bool avx512_kernel_available();
WeightKernel avx512_kernel();

// The fastest available kernel for `automatic` and rows of `words` words;
// a forced choice that the CPU cannot run falls back to the portable kernel.
WeightKernel select_kernel(KernelChoice choice, std::int64_t words = 8);

}  // namespace orvandel
