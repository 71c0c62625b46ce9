// The shared 1s of two rows with each of a run of partner rows that lie
// one after another in memory, `words` words each: the inner loop of the
// Fisher counting pass. Built with VPOPCNTDQ where the build has the
// instruction-set kernels; the pass calls it only when its kernel is the
// VPOPCNTDQ one (so the CPU has it), and otherwise counts a row at a time
// with its kernel, which stays the oracle.
#pragma once

#include <cstdint>

namespace orvandel {

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
void shared_ones_of_two_vpopcnt(const std::uint64_t* first_row, const std::uint64_t* second_row,
                                const std::uint64_t* partners, std::int64_t words, std::int64_t count,
                                std::int64_t* first_out, std::int64_t* second_out);
#endif

}  // namespace orvandel
