// Built with -mavx512f -mavx512bw -mpopcnt for this file alone; only called
// after the CPU has been asked.
#include <immintrin.h>

#include <utility>

#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Per-byte popcounts of 512 bits (nibble lookup); each byte is at most 8.
inline __m512i popcount_bytes(__m512i v) {
    // Bytes 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 in each 128-bit lane.
    constexpr long long kLow = 0x0302020102010100, kHigh = 0x0403030203020201;
    const __m512i lookup = _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
    const __m512i low_nibbles = _mm512_set1_epi8(0x0f);
    const __m512i lo = _mm512_and_si512(v, low_nibbles);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), low_nibbles);
    return _mm512_add_epi8(_mm512_shuffle_epi8(lookup, lo), _mm512_shuffle_epi8(lookup, hi));
}

template <int Planes>
std::int64_t count_long(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t words);
constexpr std::int64_t kLongRowWords = 8;

#include "scoring/weight_kernel_unrolled.inc"

// Longer rows: 512 bits at a time, plane by plane, so that one byte counter
// and the lookup constants stay in registers. A byte counter gains at most
// 8 per step, so it is folded into 64-bit lanes every 31 steps, before it
// can overflow.
template <int Planes>
std::int64_t count_long(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t words) {
    const std::int64_t steps = words / 8;
    __m512i weighted = _mm512_setzero_si512();
    for (int b = 0; b < Planes; ++b) {
        const std::uint64_t* plane = planes + b * words;
        __m512i lanes = _mm512_setzero_si512();
        for (std::int64_t step = 0; step < steps;) {
            const std::int64_t stop = step + 31 < steps ? step + 31 : steps;
            __m512i counter = _mm512_setzero_si512();
            for (; step < stop; ++step) {
                const __m512i x = _mm512_and_si512(_mm512_loadu_si512(plane + 8 * step),
                                                   _mm512_loadu_si512(other + 8 * step));
                counter = _mm512_add_epi8(counter, popcount_bytes(x));
            }
            lanes = _mm512_add_epi64(lanes, _mm512_sad_epu8(counter, _mm512_setzero_si512()));
        }
        weighted = _mm512_add_epi64(weighted, _mm512_sll_epi64(lanes, _mm_cvtsi32_si128(b)));
    }
    alignas(64) std::int64_t lanes_out[8];
    _mm512_store_si512(lanes_out, weighted);
    std::int64_t total = 0;
    for (const std::int64_t lane : lanes_out) total += lane;
    return total + count_words<Planes>(planes, other, steps * 8, words);
}

}  // namespace

WeightKernel avx512_kernel() { return {weighted_and_count_unrolled, weighted_and_counts_unrolled, "avx512"}; }

}  // namespace orvandel
