#include "scoring/pair_slices.h"

#include <algorithm>

namespace orvandel {

namespace {

// Walks the grid's cuts 0 = c0 < c1 < ... < ck = n - 1, calling
// visit(begin, end) for each block until it returns false.
template <typename Visit>
void walk_grid(std::int64_t n, std::int64_t pairs_per_block, Visit&& visit) {
    const std::int64_t last = std::max<std::int64_t>(n - 1, 0);
    const std::int64_t target = std::max<std::int64_t>(pairs_per_block, 1);
    std::int64_t row = 0;
    while (row < last) {
        const std::int64_t begin = row;
        std::int64_t pairs = 0;
        while (row < last && pairs < target) pairs += n - 1 - row++;
        if (!visit(begin, row)) return;
    }
}

}  // namespace

RowRange pair_rows(const RowRange& rows, std::int64_t n) {
    const std::int64_t end = std::clamp<std::int64_t>(rows.end, 0, std::max<std::int64_t>(n - 1, 0));
    const std::int64_t begin = std::clamp<std::int64_t>(rows.begin, 0, end);
    return {begin, end};
}

std::int64_t grid_pairs_per_block(std::int64_t n) {
    // About 512 blocks, plenty for the threads of one machine; at least
    // 4096 pairs, so that a gzip member holds enough lines to compress
    // well; at most 65,536, so that big tables keep many blocks in flight.
    return std::clamp<std::int64_t>(pairs_before(std::max<std::int64_t>(n - 1, 0), n) / 512, 4096, 1 << 16);
}

std::vector<RowRange> cut_blocks(const RowRange& rows, std::int64_t n, std::int64_t pairs_per_block) {
    const RowRange wanted = pair_rows(rows, n);
    std::vector<RowRange> blocks;
    if (wanted.begin >= wanted.end) return blocks;
    walk_grid(n, pairs_per_block, [&](std::int64_t begin, std::int64_t end) {
        if (end > wanted.begin) blocks.push_back({std::max(begin, wanted.begin), std::min(end, wanted.end)});
        return end < wanted.end;
    });
    return blocks;
}

RowRange shard_first_rows(std::int64_t n, std::int64_t index, std::int64_t count) {
    const std::int64_t total = pairs_before(std::max<std::int64_t>(n - 1, 0), n);
    // The ideal cuts, index - 1 and index shares of all pairs, in 128 bits.
    __extension__ typedef __int128 Wide;
    const Wide from = static_cast<Wide>(total) * (index - 1);
    const Wide to = static_cast<Wide>(total) * index;
    // The cut nearest to each (the earlier on a tie): distances scaled by
    // count, so that no division rounds.
    RowRange shard{0, 0};
    Wide best_from = from, best_to = to;  // distances of cut 0
    walk_grid(n, grid_pairs_per_block(n), [&](std::int64_t, std::int64_t end) {
        const Wide at = static_cast<Wide>(pairs_before(end, n)) * count;
        const Wide distance_from = at > from ? at - from : from - at;
        const Wide distance_to = at > to ? at - to : to - at;
        if (distance_from < best_from) best_from = distance_from, shard.begin = end;
        if (distance_to < best_to) best_to = distance_to, shard.end = end;
        return at < to;
    });
    return shard;
}

}  // namespace orvandel
