// Built with -mavx512f -mavx512vpopcntdq for this file alone.
//
// shared_ones_of_two_vpopcnt:
// Two rows against eight partners at a time, each pair with its own
// accumulator of eight lanes: a partner's words are loaded once for both
// rows, and the partners lie one after another, so the hardware
// prefetcher follows them without help. The accumulators are folded into
// one register of eight sums at the end of each group.
#include <immintrin.h>

#include "scoring/fold_eight_avx512.h"
#include "significance/shared_ones.h"

namespace orvandel {

void shared_ones_of_two_vpopcnt(const std::uint64_t* first_row, const std::uint64_t* second_row,
                                const std::uint64_t* partners, std::int64_t words, std::int64_t count,
                                std::int64_t* first_out, std::int64_t* second_out) {
    const std::int64_t whole = words / 8 * 8;
    const __mmask8 in_row = static_cast<__mmask8>((1u << (words - whole)) - 1);
    for (std::int64_t k = 0; k < count; k += 8) {
        // A last group of fewer than eight repeats its first partner in the
        // spare lanes, which are not stored.
        const std::int64_t group = count - k < 8 ? count - k : 8;
        const std::uint64_t* rows[8];
        for (int j = 0; j < 8; ++j) rows[j] = partners + (k + (j < group ? j : 0)) * words;
        __m512i first_acc[8], second_acc[8];
        for (int j = 0; j < 8; ++j) first_acc[j] = second_acc[j] = _mm512_setzero_si512();
        for (std::int64_t w = 0; w < whole; w += 8) {
            const __m512i x = _mm512_loadu_si512(first_row + w), y = _mm512_loadu_si512(second_row + w);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const __m512i partner = _mm512_loadu_si512(rows[j] + w);
                first_acc[j] = _mm512_add_epi64(first_acc[j], _mm512_popcnt_epi64(_mm512_and_si512(x, partner)));
                second_acc[j] = _mm512_add_epi64(second_acc[j], _mm512_popcnt_epi64(_mm512_and_si512(y, partner)));
            }
        }
        if (whole < words) {
            const __m512i x = _mm512_maskz_loadu_epi64(in_row, first_row + whole);
            const __m512i y = _mm512_maskz_loadu_epi64(in_row, second_row + whole);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const __m512i partner = _mm512_maskz_loadu_epi64(in_row, rows[j] + whole);
                first_acc[j] = _mm512_add_epi64(first_acc[j], _mm512_popcnt_epi64(_mm512_and_si512(x, partner)));
                second_acc[j] = _mm512_add_epi64(second_acc[j], _mm512_popcnt_epi64(_mm512_and_si512(y, partner)));
            }
        }
        const __mmask8 live = static_cast<__mmask8>((1u << group) - 1);
        _mm512_mask_storeu_epi64(first_out + k, live, fold_eight(first_acc));
        _mm512_mask_storeu_epi64(second_out + k, live, fold_eight(second_acc));
    }
}

namespace {

// Bit-sliced counters of 512 lanes: lane p's count is the sum over b of
// bit p of planes[b], times 2^b.
struct LaneCounters {
    __m512i planes[6];
    // Adds one bit a lane, carrying through the lowest `levels` planes:
    // enough while the counts stay below 2^levels.
    template <int levels>
    void add(__m512i carry) {
#pragma GCC unroll 6
        for (int b = 0; b < levels; ++b) {
            const __m512i next = _mm512_and_si512(planes[b], carry);
            planes[b] = _mm512_xor_si512(planes[b], carry);
            carry = next;
        }
    }
};

}  // namespace

void column_counts_avx512(const std::uint64_t* columns, std::int64_t columns_stride, const std::int32_t* features,
                          std::int64_t count, std::int64_t word, std::int32_t* counts) {
    LaneCounters counters;
    for (__m512i& plane : counters.planes) plane = _mm512_setzero_si512();
    const auto column = [&](std::int64_t j) {
        return _mm512_loadu_si512(columns + static_cast<std::int64_t>(features[j]) * columns_stride + word);
    };
    // After j + 1 columns a count is at most j + 1, which needs
    // bit_width(j + 1) planes.
    std::int64_t j = 0;
    for (; j < count && j < 1; ++j) counters.add<1>(column(j));
    for (; j < count && j < 3; ++j) counters.add<2>(column(j));
    for (; j < count && j < 7; ++j) counters.add<3>(column(j));
    for (; j < count && j < 15; ++j) counters.add<4>(column(j));
    for (; j < count && j < 31; ++j) counters.add<5>(column(j));
    for (; j < count && j < 63; ++j) counters.add<6>(column(j));
    // Each plane as 32 masks of 16 lanes, added into the counts 16 lanes
    // at a time.
    alignas(64) std::uint16_t masks[6][32];
    for (int b = 0; b < 6; ++b) _mm512_store_si512(masks[b], counters.planes[b]);
    for (int g = 0; g < 32; ++g) {
        __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 6
        for (int b = 0; b < 6; ++b) sum = _mm512_mask_add_epi32(sum, masks[b][g], sum, _mm512_set1_epi32(1 << b));
        _mm512_storeu_si512(counts + 16 * g, sum);
    }
}

}  // namespace orvandel
