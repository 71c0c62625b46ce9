// The first look of count-first scoring (pure_pair_scores.h) for one row
// and a batch of its partners, as plain data, so that a file built with an
// instruction set of its own can take it without sharing any library code.
#pragma once

#include <cstdint>

namespace orvandel {

// One row: its bits and bounds. Row and partners come from one table.
struct PureBoundsRow {
    const std::uint64_t* count_plane;  // the row's bits at features of positive weight
    const std::uint64_t* rows;         // every row of the table, `words` words each
    std::int64_t words;
    std::int64_t s1;            // the row's present weight
    std::int64_t total_weight;  // W, below 2^30
    std::int64_t least_weight, largest_weight;
    double row_limit;  // the floor's phi limit times the row's margin product
};

// The partners, with their present weights and margin products s1 (W - s1)
// side by side in partner order, so that eight of each are one load.
struct PureBoundsPartners {
    const std::int64_t* rows;
    const std::int64_t* present_weight;
    const double* margin_product;
};

// Writes to open[r] the partners whose interval of s11 the phi bound does
// not rule out for rows[r] (1 to 3 rows, the same partners), in partner
// order, and their number to kept[r]. With AVX-512 and VPOPCNTDQ; call
// only when the CPU has them.
void open_partners_vpopcnt(const PureBoundsRow* rows, int row_count, const PureBoundsPartners& partners,
                          std::int64_t count, std::int64_t* const* open, std::int64_t* kept);

}  // namespace orvandel
