#include "scoring/pair_details.h"

#include <bit>

namespace orvandel {

PairCellCounts count_pair_cells(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    const std::int64_t words = matrix.words_per_row;
    const std::uint64_t* present_i = matrix.present_row(i);
    const std::uint64_t* present_j = matrix.present_row(j);
    const std::uint64_t* absent_i = matrix.row_is_pure[i] ? nullptr : matrix.absent_row(i);
    const std::uint64_t* absent_j = matrix.row_is_pure[j] ? nullptr : matrix.absent_row(j);
    const std::uint64_t last_mask = tail_mask(matrix.feature_count);
    PairCellCounts counts;
    for (std::int64_t w = 0; w < words; ++w) {
        const std::uint64_t within = w + 1 == words ? last_mask : ~std::uint64_t{0};
        const std::uint64_t one_i = present_i[w];
        const std::uint64_t one_j = present_j[w];
        const std::uint64_t zero_i = absent_i != nullptr ? absent_i[w] : ~one_i & within;
        const std::uint64_t zero_j = absent_j != nullptr ? absent_j[w] : ~one_j & within;
        counts.both += std::popcount(one_i & one_j);
        counts.only_first += std::popcount(one_i & zero_j);
        counts.only_second += std::popcount(zero_i & one_j);
        counts.neither += std::popcount(zero_i & zero_j);
    }
    return counts;
}

void add_pair_details(const ProfileMatrix& matrix, bool counts, PairRecord& record) {
    record.direction = pair_direction({record.s00, record.s01, record.s10, record.s11});
    if (!counts) return;
    const PairCellCounts cells = count_pair_cells(matrix, record.row_a, record.row_b);
    record.both = cells.both;
    record.only_first = cells.only_first;
    record.only_second = cells.only_second;
    record.neither = cells.neither;
}

}  // namespace orvandel
