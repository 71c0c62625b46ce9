// The kernel of the pair scan: the weighted count of the features that two
// packed bit rows share, and the table of the kernels this build carries.
#pragma once

#include <cstdint>
#include <span>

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

// One row of the kernel table. `available` asks the CPU (it is compiled
// without instruction-set flags, so it runs anywhere); `make` may be called
// only when it said yes.
struct KernelEntry {
    const char* name;
    bool (*available)();
    WeightKernel (*make)();
    // The automatic choice passes this kernel over for shorter rows, where
    // the one before it in the table measured faster.
    std::int64_t shortest_row_words;
};

// Every kernel built in, from the portable one (always available) to the
// fastest; the command line, its help, the tests and the fuzzer walk it.
std::span<const KernelEntry> kernel_table();

// A kernel forced by name, or none: the fastest available for the rows.
struct KernelChoice {
    const KernelEntry* forced = nullptr;
};

// The forced kernel, which must be available (the command line refuses
// the others), or else the last available kernel of the table that takes
// rows of `words` words.
WeightKernel select_kernel(KernelChoice choice, std::int64_t words = 8);

}  // namespace orvandel
