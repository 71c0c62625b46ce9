// Built with -mavx512f -mavx512vpopcntdq for this file alone.
//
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

}  // namespace orvandel
