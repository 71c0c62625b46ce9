// What --details adds to a pair: the direction of its weighted table and
// its plain counts of cells.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "output/pair_sink.h"
#include "scoring/scoring.h"

namespace orvandel {

// The sign of s11 * s00 - s10 * s01, exact: each product of two sums below
// 2^63 fits in 128 bits, and no double is involved.
inline PairDirection pair_direction(const PairSums& sums) {
    __extension__ typedef __int128 Wide;
    const Wide together = static_cast<Wide>(sums.s11) * sums.s00;
    const Wide apart = static_cast<Wide>(sums.s10) * sums.s01;
    if (together > apart) return PairDirection::associated;
    if (together < apart) return PairDirection::dissociated;
    return PairDirection::neither;
}

struct PairCellCounts {
    std::int64_t both = 0, only_first = 0, only_second = 0, neither = 0;
};

// The words of rows i and j that a cell counter reads: the absent rows are
// null for rows of 0 and 1 alone, and last_mask keeps the last word's
// features. Out of line, so that a counter built with its own instruction
// set calls no inline function that another object defines too.
struct PairRowWords {
    const std::uint64_t* present_i;
    const std::uint64_t* present_j;
    const std::uint64_t* absent_i;
    const std::uint64_t* absent_j;
    std::int64_t words;
    std::uint64_t last_mask;
};
PairRowWords pair_row_words(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);

// The features of rows i and j by their two cells, 1/1, 1/0, 0/1 and 0/0,
// counted from the packed rows: a pure row's absent cells are its clear
// bits within the features, an impure row's are its absent bits.
// Uses the fastest popcount the CPU has (see available_cell_counters).
PairCellCounts count_pair_cells(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);
// The same without any instruction-set flag: the oracle of the fast ones.
PairCellCounts count_pair_cells_portable(const ProfileMatrix& matrix, std::int64_t i, std::int64_t j);

// The ways of counting built in that this CPU runs, from the portable one
// to the fastest, each in its own file with its own instruction set.
struct CellCounter {
    using Count = PairCellCounts (*)(const ProfileMatrix&, std::int64_t, std::int64_t);
    const char* name;
    Count count;
};
std::vector<CellCounter> available_cell_counters();

// Fills the record's direction from its sums, and its counts when `counts`.
void add_pair_details(const ProfileMatrix& matrix, bool counts, PairRecord& record);

}  // namespace orvandel
