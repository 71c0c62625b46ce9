// Built with -mavx2 -mpopcnt for this file alone; only called after the CPU
// has been asked.
#include <immintrin.h>

#include <array>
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

// Rows of up to three words: scalar popcnt, the planes held in registers.
template <int Planes>
std::int64_t count_short(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t words) {
    std::int64_t total = 0;
    for (std::int64_t w = 0; w < words; ++w) {
        const std::uint64_t x = other[w];
        for (int b = 0; b < Planes; ++b)
            total += static_cast<std::int64_t>(_mm_popcnt_u64(planes[b * words + w] & x)) << b;
    }
    return total;
}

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
    for (std::int64_t w = steps * 4; w < words; ++w) {
        const std::uint64_t x = other[w];
        for (int b = 0; b < Planes; ++b)
            total += static_cast<std::int64_t>(_mm_popcnt_u64(planes[b * words + w] & x)) << b;
    }
    return total;
}

// Any number of planes: the generic loop, for very heavy weights.
std::int64_t count_any(const std::uint64_t* planes, int plane_count, const std::uint64_t* other,
                       std::int64_t words) {
    std::int64_t total = 0;
    for (int b = 0; b < plane_count; ++b) {
        std::int64_t count = 0;
        for (std::int64_t w = 0; w < words; ++w)
            count += static_cast<std::int64_t>(_mm_popcnt_u64(planes[b * words + w] & other[w]));
        total += count << b;
    }
    return total;
}

template <int Planes>
void counts_fixed(const std::uint64_t* planes, const std::uint64_t* rows, std::int64_t words,
                  const std::int64_t* partners, std::int64_t count, std::int64_t* out) {
    if (words < 4) {
        for (std::int64_t k = 0; k < count; ++k) out[k] = count_short<Planes>(planes, rows + partners[k] * words, words);
    } else {
        for (std::int64_t k = 0; k < count; ++k) out[k] = count_long<Planes>(planes, rows + partners[k] * words, words);
    }
}

// Weights below 2^32 get a kernel unrolled for their plane count.
constexpr int kMaxFixedPlanes = 32;
using FixedCounts = void (*)(const std::uint64_t*, const std::uint64_t*, std::int64_t,
                             const std::int64_t*, std::int64_t, std::int64_t*);

template <int... Planes>
constexpr auto fixed_table(std::integer_sequence<int, Planes...>) {
    return std::array<FixedCounts, sizeof...(Planes)>{counts_fixed<Planes>...};
}
constexpr auto kFixedCounts = fixed_table(std::make_integer_sequence<int, kMaxFixedPlanes + 1>{});

void weighted_and_counts_avx2(const std::uint64_t* planes, int plane_count, const std::uint64_t* rows,
                              std::int64_t words, const std::int64_t* partners, std::int64_t count,
                              std::int64_t* out) {
    if (plane_count <= kMaxFixedPlanes) return kFixedCounts[plane_count](planes, rows, words, partners, count, out);
    for (std::int64_t k = 0; k < count; ++k) out[k] = count_any(planes, plane_count, rows + partners[k] * words, words);
}

std::int64_t weighted_and_count_avx2(const std::uint64_t* planes, int plane_count,
                                     const std::uint64_t* other, std::int64_t words) {
    std::int64_t result;
    const std::int64_t self = 0;
    weighted_and_counts_avx2(planes, plane_count, other, words, &self, 1, &result);
    return result;
}

}  // namespace

WeightKernel avx2_kernel() { return {weighted_and_count_avx2, weighted_and_counts_avx2, "avx2"}; }

}  // namespace orvandel
