// Built with -mavx2 -mpopcnt for this file alone; only called after the CPU
// has been asked.
#include <immintrin.h>

#include <utility>

#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Per-byte popcounts of 256 bits (nibble lookup); each byte is at most 8.
inline __m256i popcount_bytes(__m256i v) {
    const __m256i lookup = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                            0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low_nibbles = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, low_nibbles);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles);
    return _mm256_add_epi8(_mm256_shuffle_epi8(lookup, lo), _mm256_shuffle_epi8(lookup, hi));
}

inline std::int64_t horizontal_sum(__m256i lanes) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

template <int Planes>
std::int64_t count_long(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t words);
constexpr std::int64_t kLongRowWords = 4;

#include "scoring/weight_kernel_unrolled.inc"

// Longer rows: 256 bits at a time, plane by plane, so that one byte counter
// and the lookup constants stay in registers. A byte counter gains at most
// 8 per step, so it is folded into 64-bit lanes every 31 steps, before it
// can overflow.
template <int Planes>
std::int64_t count_long(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t words) {
    const std::int64_t steps = words / 4;
    __m256i weighted = _mm256_setzero_si256();
    for (int b = 0; b < Planes; ++b) {
        const std::uint64_t* plane = planes + b * words;
        __m256i lanes = _mm256_setzero_si256();
        for (std::int64_t step = 0; step < steps;) {
            const std::int64_t stop = step + 31 < steps ? step + 31 : steps;
            __m256i counter = _mm256_setzero_si256();
            for (; step < stop; ++step) {
                const __m256i x = _mm256_and_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + 4 * step)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + 4 * step)));
                counter = _mm256_add_epi8(counter, popcount_bytes(x));
            }
            lanes = _mm256_add_epi64(lanes, _mm256_sad_epu8(counter, _mm256_setzero_si256()));
        }
        weighted = _mm256_add_epi64(weighted, _mm256_sll_epi64(lanes, _mm_cvtsi32_si128(b)));
    }
    std::int64_t total = horizontal_sum(weighted);
    return total + count_words<Planes>(planes, other, steps * 4, words);
}

}  // namespace

WeightKernel avx2_kernel() { return {weighted_and_count_unrolled, weighted_and_counts_unrolled, "avx2"}; }

}  // namespace orvandel
