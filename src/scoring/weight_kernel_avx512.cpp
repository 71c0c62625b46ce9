// Built with -mavx512bw -mavx512f -mpopcnt for this file alone; only called after the CPU
// has been asked.
#include <immintrin.h>

#include <array>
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

// Rows of up to seven words: scalar popcnt, the planes held in registers.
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
    for (std::int64_t w = steps * 8; w < words; ++w) {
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
    if (words < 8) {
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

void weighted_and_counts_avx512(const std::uint64_t* planes, int plane_count, const std::uint64_t* rows,
                              std::int64_t words, const std::int64_t* partners, std::int64_t count,
                              std::int64_t* out) {
    if (plane_count <= kMaxFixedPlanes) return kFixedCounts[plane_count](planes, rows, words, partners, count, out);
    for (std::int64_t k = 0; k < count; ++k) out[k] = count_any(planes, plane_count, rows + partners[k] * words, words);
}

std::int64_t weighted_and_count_avx512(const std::uint64_t* planes, int plane_count,
                                     const std::uint64_t* other, std::int64_t words) {
    std::int64_t result;
    const std::int64_t self = 0;
    weighted_and_counts_avx512(planes, plane_count, other, words, &self, 1, &result);
    return result;
}

}  // namespace

WeightKernel avx512_kernel() { return {weighted_and_count_avx512, weighted_and_counts_avx512, "avx512"}; }

}  // namespace orvandel
