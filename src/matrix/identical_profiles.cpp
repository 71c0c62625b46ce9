/*
 * Finds rows with the same bits without comparing all pairs. Each row's words are hashed and the
 * row numbers sorted by hash, so equal rows land in one run; within a run a row is compared in
 * full with the distinct rows found so far. The hash only narrows the search: a collision costs
 * extra comparisons but cannot join two different rows.
 */
#include "matrix/identical_profiles.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace orvandel {

namespace {

// The running hash is shifted into each step, so the order of the words counts and not just which
// words occur.
std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
    hash ^= word + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

// Equal profiles hash alike; a pure row and an impure one never compare
// equal, so purity goes into the hash too.
std::uint64_t profile_hash(const ProfileMatrix& matrix, std::int64_t row) {
    std::uint64_t hash = matrix.row_is_pure[row] ? 1 : 2;
    const std::uint64_t* present = matrix.present_row(row);
    for (std::int64_t w = 0; w < matrix.words_per_row; ++w) hash = mix(hash, present[w]);
    // A pure row has no absent bits of its own (its slot is -1), so they are read for impure rows
    // only.
    if (!matrix.row_is_pure[row]) {
        const std::uint64_t* absent = matrix.absent_row(row);
        for (std::int64_t w = 0; w < matrix.words_per_row; ++w) hash = mix(hash, absent[w]);
    }
    return hash;
}

bool same_profile(const ProfileMatrix& matrix, std::int64_t a, std::int64_t b) {
    if (matrix.row_is_pure[a] != matrix.row_is_pure[b]) return false;
    const std::size_t bytes = static_cast<std::size_t>(matrix.words_per_row) * sizeof(std::uint64_t);
    // Without feature words, rows of equal purity are identical, and memcmp is not handed pointers
    // from empty arrays.
    if (bytes == 0) return true;
    if (std::memcmp(matrix.present_row(a), matrix.present_row(b), bytes) != 0) return false;
    return matrix.row_is_pure[a] || std::memcmp(matrix.absent_row(a), matrix.absent_row(b), bytes) == 0;
}

}  // namespace

std::vector<std::int64_t> find_identical_profiles(const ProfileMatrix& matrix) {
    const std::int64_t n = matrix.vector_count;
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) hashes[r] = profile_hash(matrix, r);

    // Rows sorted by hash, then by row: within one hash, a row meets every
    // earlier row of its hash before any later one.
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
    });

    std::vector<std::int64_t> representative(static_cast<std::size_t>(n));
    std::vector<std::int64_t> distinct;  // representatives seen within one hash
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start;
        while (end < order.size() && hashes[order[end]] == hashes[order[start]]) ++end;
        distinct.clear();
        // If rows 2, 5 and 9 share a hash and only 5 and 9 match, 2 and 5 enter the distinct list
        // and 9 gets representative 5.
        for (std::size_t k = start; k < end; ++k) {
            const std::int64_t row = order[k];
            representative[row] = row;
            for (const std::int64_t earlier : distinct) {
                if (same_profile(matrix, earlier, row)) {
                    representative[row] = earlier;
                    break;
                }
            }
            if (representative[row] == row) distinct.push_back(row);
        }
        start = end;
    }
    return representative;
}

// Each entry must be a valid row index, as it is used unchecked: {0, 0, 2, 0} gives {3, 0, 1, 0}.
std::vector<std::int64_t> count_group_members(const std::vector<std::int64_t>& representative) {
    std::vector<std::int64_t> members(representative.size(), 0);
    for (const std::int64_t rep : representative) ++members[rep];
    return members;
}

}  // namespace orvandel
