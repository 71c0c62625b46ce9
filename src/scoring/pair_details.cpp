/*
 * Fills in a pair record's direction from its four weighted sums and, on request, its unweighted
 * cell counts from the packed rows. Counting goes through one function pointer, picked from the
 * variants this CPU can run; the portable variant and the popcnt one compile the same included
 * loop under different flags.
 */
#include "scoring/pair_details.h"

namespace orvandel {

#include "scoring/pair_cells_loop.inc"

PairRowWords pair_row_words(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    return {matrix.present_row(i),
            matrix.present_row(j),
            matrix.row_is_pure[i] ? nullptr : matrix.absent_row(i),
            matrix.row_is_pure[j] ? nullptr : matrix.absent_row(j),
            matrix.words_per_row,
            tail_mask(matrix.feature_count)};
}

PairCellCounts count_pair_cells_portable(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    return count_cells_loop(pair_row_words(matrix, i, j));
}

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
PairCellCounts count_pair_cells_popcnt(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);
PairCellCounts count_pair_cells_vpopcnt(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);
#endif

std::vector<CellCounter> available_cell_counters() {
    std::vector<CellCounter> counters{{"portable", count_pair_cells_portable}};
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) counters.push_back({"popcnt", count_pair_cells_popcnt});
    // Both features are required because that kernel's file is built with both flags; running it
    // without either could stop on an illegal instruction.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
        counters.push_back({"vpopcntdq", count_pair_cells_vpopcnt});
#endif
    return counters;
}

PairCellCounts count_pair_cells(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    // Chosen once, on the first call; later calls reuse the pointer. The last entry wins, so new
    // counters must be appended in order of speed, and the portable entry keeps back() valid.
    static const CellCounter::Count count = available_cell_counters().back().count;
    return count(matrix, i, j);
}

void add_pair_details(const ProfileMatrix& matrix, bool counts, PairRecord& record) {
    record.direction = pair_direction({record.s00, record.s01, record.s10, record.s11});
    // The counts stay untouched here, so a caller can filter on direction first and pay for
    // reading the rows only for pairs it keeps.
    if (!counts) return;
    const PairCellCounts cells = count_pair_cells(matrix, record.row_a, record.row_b);
    record.both = cells.both;
    record.only_first = cells.only_first;
    record.only_second = cells.only_second;
    record.neither = cells.neither;
}

}  // namespace orvandel
