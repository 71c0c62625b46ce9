// Built with -mavx2 -mpopcnt for this file alone; only called after the CPU
// has been asked.
#include <immintrin.h>

#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// Popcount of 256 bits as four 64-bit lane counts (nibble lookup).
inline __m256i popcount_lanes(__m256i v) {
    const __m256i lookup = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                            0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low_nibbles = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, low_nibbles);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles);
    const __m256i bytes =
        _mm256_add_epi8(_mm256_shuffle_epi8(lookup, lo), _mm256_shuffle_epi8(lookup, hi));
    return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

std::int64_t weighted_and_count_avx2(const std::uint64_t* planes, int plane_count,
                                     const std::uint64_t* other, std::int64_t words) {
    const std::int64_t vector_words = words & ~std::int64_t{3};
    std::int64_t total = 0;
    for (int b = 0; b < plane_count; ++b) {
        const std::uint64_t* plane = planes + b * words;
        __m256i lanes = _mm256_setzero_si256();
        std::int64_t w = 0;
        for (; w < vector_words; w += 4) {
            const __m256i x = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + w)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + w)));
            lanes = _mm256_add_epi64(lanes, popcount_lanes(x));
        }
        std::int64_t count = _mm256_extract_epi64(lanes, 0) + _mm256_extract_epi64(lanes, 1) +
                             _mm256_extract_epi64(lanes, 2) + _mm256_extract_epi64(lanes, 3);
        for (; w < words; ++w) count += _mm_popcnt_u64(plane[w] & other[w]);
        total += count << b;
    }
    return total;
}

}  // namespace

WeightKernel avx2_kernel() { return {weighted_and_count_avx2, "avx2"}; }

}  // namespace orvandel
