// Built with -mavx512f -mavx512dq -mavx512vpopcntdq for this file alone;
// only called after the CPU has been asked (pure_pair_scores.cpp).
//
// Eight partners at a time: each keeps an accumulator of eight lanes of
// shared counts, folded into one register of eight counts, and the bounds
// of PurePairScorer::rule_out_narrow follow lane by lane with the same
// operations in the same order, so they rule out the same partners.
#include <immintrin.h>

#include "phylo/pure_pair_bounds.h"
#include "scoring/fold_eight_avx512.h"

namespace orvandel {

namespace {

// Partners ahead whose rows are fetched early, as in the scan's kernel.
constexpr std::int64_t kPrefetchAhead = 16;

}  // namespace

namespace {

// The bounds of eight partners of one row from their shared counts:
// writes the open ones to `open`, returns their number.
inline std::int64_t keep_open(const PureBoundsRow& row, __m512i c, __m512i s1j, __m512d margin_j, __m512i index,
                              __mmask8 live, std::int64_t* open) {
    const __m512i s1i = _mm512_set1_epi64(row.s1);
    const __m512i total = _mm512_set1_epi64(row.total_weight);
    const __m512i low = _mm512_max_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(row.least_weight), c),
                                         _mm512_sub_epi64(_mm512_add_epi64(s1i, s1j), total));
    const __m512i high =
        _mm512_min_epi64(_mm512_min_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(row.largest_weight), c), s1i), s1j);
    const __m512i product = _mm512_mullo_epi64(s1i, s1j);
    const __m512d d_low = _mm512_cvtepi64_pd(_mm512_sub_epi64(_mm512_mullo_epi64(total, low), product));
    const __m512d d_high = _mm512_cvtepi64_pd(_mm512_sub_epi64(_mm512_mullo_epi64(total, high), product));
    const __m512d limit = _mm512_mul_pd(_mm512_set1_pd(row.row_limit), margin_j);
    const __mmask8 ruled_out = _mm512_cmp_epi64_mask(low, high, _MM_CMPINT_LE) &
                               _mm512_cmp_pd_mask(_mm512_mul_pd(d_low, d_low), limit, _CMP_LT_OQ) &
                               _mm512_cmp_pd_mask(_mm512_mul_pd(d_high, d_high), limit, _CMP_LT_OQ);
    const __mmask8 left_open = static_cast<__mmask8>(live & ~ruled_out);
    _mm512_mask_compressstoreu_epi64(open, left_open, index);
    return __builtin_popcount(left_open);
}

// Rows counted against each partner word once it is loaded: the loads
// from cache, not the counting, set the pace, so `Rows` rows take little
// more time than one. Rows x 8 accumulators and the rows' words stay in
// the 32 registers up to three rows.
template <int Rows>
void open_partners_of_rows(const PureBoundsRow* rows, const PureBoundsPartners& them, std::int64_t count,
                           std::int64_t* const* open, std::int64_t* kept) {
    const std::int64_t* partners = them.rows;
    const std::int64_t* partner_weight = them.present_weight;
    const double* partner_margin = them.margin_product;
    const std::int64_t words = rows[0].words;
    const std::uint64_t* table = rows[0].rows;
    for (int r = 0; r < Rows; ++r) kept[r] = 0;
    for (std::int64_t k = 0; k < count; k += 8) {
        // A last group of fewer than eight repeats its first partner in the
        // spare lanes, which are never kept.
        const std::int64_t group = count - k < 8 ? count - k : 8;
        const __mmask8 live = static_cast<__mmask8>((1u << group) - 1);
        const __m512i index = _mm512_mask_loadu_epi64(_mm512_set1_epi64(partners[k]), live, partners + k);
        const __m512i s1j = _mm512_mask_loadu_epi64(_mm512_set1_epi64(partner_weight[k]), live, partner_weight + k);
        const __m512d margin_j = _mm512_mask_loadu_pd(_mm512_set1_pd(partner_margin[k]), live, partner_margin + k);
        alignas(64) std::int64_t lanes[8];
        _mm512_store_si512(lanes, index);
        const std::uint64_t* partner_rows[8];
        for (int j = 0; j < 8; ++j) partner_rows[j] = table + lanes[j] * words;
        if (words >= 8 && k + kPrefetchAhead + 8 <= count)
            for (int j = 0; j < 8; ++j) {
                const char* ahead = reinterpret_cast<const char*>(table + partners[k + kPrefetchAhead + j] * words);
                for (std::int64_t line = 0; line < words * 8; line += 64) _mm_prefetch(ahead + line, _MM_HINT_T0);
            }
        __m512i acc[Rows][8];
        for (int r = 0; r < Rows; ++r)
            for (int j = 0; j < 8; ++j) acc[r][j] = _mm512_setzero_si512();
        for (std::int64_t first = 0; first < words; first += 8) {
            const __mmask8 in_row = static_cast<__mmask8>(words - first >= 8 ? 0xFF : (1u << (words - first)) - 1);
            __m512i mine[Rows];
            for (int r = 0; r < Rows; ++r) mine[r] = _mm512_maskz_loadu_epi64(in_row, rows[r].count_plane + first);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const __m512i theirs = _mm512_maskz_loadu_epi64(in_row, partner_rows[j] + first);
#pragma GCC unroll 3
                for (int r = 0; r < Rows; ++r)
                    acc[r][j] = _mm512_add_epi64(acc[r][j], _mm512_popcnt_epi64(_mm512_and_si512(mine[r], theirs)));
            }
        }
        for (int r = 0; r < Rows; ++r)
            kept[r] += keep_open(rows[r], fold_eight(acc[r]), s1j, margin_j, index, live, open[r] + kept[r]);
    }
}

}  // namespace

void open_partners_vpopcnt(const PureBoundsRow* rows, int row_count, const PureBoundsPartners& partners,
                          std::int64_t count, std::int64_t* const* open, std::int64_t* kept) {
    switch (row_count) {
        case 1: return open_partners_of_rows<1>(rows, partners, count, open, kept);
        case 2: return open_partners_of_rows<2>(rows, partners, count, open, kept);
        default: return open_partners_of_rows<3>(rows, partners, count, open, kept);
    }
}

}  // namespace orvandel
