#include "scoring/pair_details.h"

namespace orvandel {

#include "scoring/pair_cells_loop.inc"

PairCellCounts count_pair_cells_portable(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    return count_cells_loop(matrix, i, j);
}

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
PairCellCounts count_pair_cells_popcnt(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);
#endif

namespace {

using CellCounter = PairCellCounts (*)(const ProfileMatrix&, std::int64_t, std::int64_t);

CellCounter fastest_cell_counter() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) return count_pair_cells_popcnt;
#endif
    return count_pair_cells_portable;
}

}  // namespace

PairCellCounts count_pair_cells(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    static const CellCounter counter = fastest_cell_counter();
    return counter(matrix, i, j);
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
