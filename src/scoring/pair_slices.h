// How the pair space is cut: into blocks, the scan's units of parallel
// work (and of gzip members), and into shards, slices of first rows scored
// by separate jobs. Pair (i, j), i < j, belongs to first row i, which has
// n - 1 - i pairs. Both cuts follow one grid that depends on the row count
// alone, never on the thread count or on the rows a scan is asked for: a
// shard's blocks are then exactly the blocks one run makes over the same
// rows, and its output (gzip members included) the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "scoring/pair_scan.h"

namespace orvandel {

// Pairs whose first row is one of rows [0, rows) of a table of n rows.
inline std::int64_t pairs_before(std::int64_t rows, std::int64_t n) {
    return rows * (n - 1) - rows * (rows - 1) / 2;
}

// The first rows of `rows` that have a pair, [begin, end) with
// 0 <= begin <= end <= n - 1 (empty for n < 2).
RowRange pair_rows(const RowRange& rows, std::int64_t n);

inline std::int64_t pairs_in(const RowRange& rows, std::int64_t n) {
    const RowRange r = pair_rows(rows, n);
    return pairs_before(r.end, n) - pairs_before(r.begin, n);
}

// Pairs per block of the grid: enough blocks for many threads, few enough
// that each gzip member holds a useful amount of text.
std::int64_t grid_pairs_per_block(std::int64_t n);

// The grid's blocks that meet `rows`, clipped to it, in row order. A
// block starts at a grid cut and takes rows until it holds at least
// `pairs_per_block` pairs.
std::vector<RowRange> cut_blocks(const RowRange& rows, std::int64_t n, std::int64_t pairs_per_block);

// Shard `index` of `count` (1 <= index <= count): the first rows from the
// grid cut nearest to (index - 1) / count of all pairs up to the one
// nearest to index / count. The shards cover every first row once, in
// order; each holds the ideal share of pairs give or take a block. Some
// are empty when there are more shards than blocks.
RowRange shard_first_rows(std::int64_t n, std::int64_t index, std::int64_t count);

}  // namespace orvandel
