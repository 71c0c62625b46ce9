// The shared 1s of two rows with each of a run of partner rows that lie
// one after another in memory, `words` words each: the inner loop of the
// Fisher counting pass. Built with VPOPCNTDQ where the build has the
// instruction-set kernels; the pass calls it only when its kernel is the
// VPOPCNTDQ one (so the CPU has it), and otherwise counts a row at a time
// with its kernel, which stays the oracle.
#pragma once

#include <cstdint>

namespace orvandel {

// A row with few 1s (or few 0s) against many partners: the partners'
// bits by feature, `columns_stride` words a feature, one bit a partner,
// partner p at bit p % 64 of word p / 64. For the 512 partners of words
// [word, word + 8), counts[p] is how many of the `count` features listed
// (at most kMostColumnsCounted) have partner p's bit set: the shared 1s
// of the row whose 1s are those features.
constexpr std::int64_t kMostColumnsCounted = 63;

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
void column_counts_avx512(const std::uint64_t* columns, std::int64_t columns_stride, const std::int32_t* features,
                          std::int64_t count, std::int64_t word, std::int32_t* counts);

void shared_ones_of_two_vpopcnt(const std::uint64_t* first_row, const std::uint64_t* second_row,
                                const std::uint64_t* partners, std::int64_t words, std::int64_t count,
                                std::int64_t* first_out, std::int64_t* second_out);
#endif

}  // namespace orvandel
