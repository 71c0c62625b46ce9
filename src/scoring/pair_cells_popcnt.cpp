// Built with -mpopcnt for this file alone; only called after the CPU has
// been asked (pair_details.cpp).
#include "scoring/pair_details.h"

namespace orvandel {

#include "scoring/pair_cells_loop.inc"

PairCellCounts count_pair_cells_popcnt(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j) {
    return count_cells_loop(pair_row_words(matrix, i, j));
}

}  // namespace orvandel
