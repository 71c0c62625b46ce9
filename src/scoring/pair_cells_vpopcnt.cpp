// Built with -mavx512f -mavx512vpopcntdq for this file alone; only called
// after the CPU has been asked (pair_details.cpp).
//
// Eight words a step, the four cells counted in four accumulators of
// eight lanes; the last step loads only the words of the row. The absent
// cells of a row of 0 and 1 are its clear bits within the features:
// `within` has every bit of the row's words set but those past the last
// feature, and nothing past the row.
#include <immintrin.h>

#include "scoring/pair_details.h"

namespace orvandel {

PairCellCounts count_pair_cells_vpopcnt(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    const PairRowWords rows = pair_row_words(matrix, i, j);
    const std::int64_t words = rows.words;
    const std::uint64_t* present_i = rows.present_i;
    const std::uint64_t* present_j = rows.present_j;
    const std::uint64_t* absent_i = rows.absent_i;
    const std::uint64_t* absent_j = rows.absent_j;
    const long long last_mask = static_cast<long long>(rows.last_mask);
    __m512i both = _mm512_setzero_si512(), only_first = _mm512_setzero_si512();
    __m512i only_second = _mm512_setzero_si512(), neither = _mm512_setzero_si512();
    for (std::int64_t first = 0; first < words; first += 8) {
        const std::int64_t span = words - first < 8 ? words - first : 8;
        const __mmask8 in_row = static_cast<__mmask8>((1u << span) - 1);
        __m512i within = _mm512_maskz_set1_epi64(in_row, -1);
        if (first + span == words) within = _mm512_mask_set1_epi64(within, static_cast<__mmask8>(1u << (span - 1)), last_mask);
        const __m512i one_i = _mm512_maskz_loadu_epi64(in_row, present_i + first);
        const __m512i one_j = _mm512_maskz_loadu_epi64(in_row, present_j + first);
        const __m512i zero_i = absent_i != nullptr ? _mm512_maskz_loadu_epi64(in_row, absent_i + first)
                                                   : _mm512_andnot_si512(one_i, within);
        const __m512i zero_j = absent_j != nullptr ? _mm512_maskz_loadu_epi64(in_row, absent_j + first)
                                                   : _mm512_andnot_si512(one_j, within);
        both = _mm512_add_epi64(both, _mm512_popcnt_epi64(_mm512_and_si512(one_i, one_j)));
        only_first = _mm512_add_epi64(only_first, _mm512_popcnt_epi64(_mm512_and_si512(one_i, zero_j)));
        only_second = _mm512_add_epi64(only_second, _mm512_popcnt_epi64(_mm512_and_si512(zero_i, one_j)));
        neither = _mm512_add_epi64(neither, _mm512_popcnt_epi64(_mm512_and_si512(zero_i, zero_j)));
    }
    return {_mm512_reduce_add_epi64(both), _mm512_reduce_add_epi64(only_first), _mm512_reduce_add_epi64(only_second),
            _mm512_reduce_add_epi64(neither)};
}

}  // namespace orvandel
