// Feature weights, vector entropies and the exact score of one pair.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

struct FeatureWeights {
    std::vector<std::int64_t> feature_weight;  // per feature, in header order
    std::uint64_t total_weight = 0;            // W, the sum of feature_weight
};

struct PairTally {
    std::int64_t pairs_total = 0;
    std::int64_t pairs_done = 0;
    std::int64_t pairs_below = 0;  // WMI < threshold
    std::int64_t pairs_above = 0;  // every other pair
    // Pairs handed to the result: pairs_above unless a filter drops some.
    std::int64_t pairs_written = 0;
};

// p * ln p / ln 2, in that order of operations: a division by ln 2, never a
// multiplication by its reciprocal nor a base-2 logarithm, so that every
// score is the same to the last bit.
inline double entropy_term(double p) {
    static const double ln2 = std::log(2.0);
    return std::log(p) * p / ln2;
}

// A feature no vector has weighs 0; otherwise total_ones / feature_ones,
// truncated.
FeatureWeights compute_feature_weights(const ProfileMatrix& matrix);

// The feature weights sliced into bit planes: plane b, words
// [b * words, (b + 1) * words), has the bit of every feature whose weight
// has bit b set. Padding bits are zero.
struct WeightPlanes {
    int plane_count = 0;
    std::int64_t words = 0;
    std::vector<std::uint64_t> bits;
};

WeightPlanes make_weight_planes(const FeatureWeights& weights, std::int64_t words);

// The total weight of the features whose bits are set in a packed row.
std::int64_t weighted_bit_count(const std::uint64_t* row, const WeightPlanes& planes,
                                const WeightKernel& kernel);

// Per row, s1: the total weight of its features that are exactly 1, with
// the weight planes it was counted through. Made once per table for the
// entropies and the scan.
struct RowWeights {
    WeightPlanes planes;
    std::vector<std::int64_t> present_weight;
};

// Each on up to `threads` threads; every row's value is the same for any
// thread count.
RowWeights compute_row_weights(const ProfileMatrix& matrix, const FeatureWeights& weights,
                               KernelChoice kernel = {}, int threads = 1);

std::vector<std::int64_t> compute_present_weights(const ProfileMatrix& matrix,
                                                  const WeightPlanes& planes,
                                                  const WeightKernel& kernel, int threads = 1);

// Weighted entropy in bits of each row's split into present and the rest.
std::vector<double> compute_vector_entropy(const RowWeights& rows, const FeatureWeights& weights, int threads = 1);

double vector_entropy_from_sums(std::int64_t s0, std::int64_t s1, std::uint64_t total_weight);

// The weighted two-by-two table of a pair: first index row i, second row j,
// 0 for exactly 0 and 1 for exactly 1; a feature where either cell is
// neither is in no cell.
struct PairSums {
    std::int64_t s00 = 0, s01 = 0, s10 = 0, s11 = 0;
};

// The pair's WMI from its table and the two vector entropies, with the
// operations in the one order that defines the score; term_of(s) is the
// entropy term of s / W, 0 when s / W is not above 0.
//
// For two pure rows (every cell 0 or 1) the four sums add up to W, their
// margins are the rows' own s0 and s1, and the WMI is the mutual
// information of the two rows under the weights. Only then do the scan's
// bounds hold: the WMI is at most the smaller entropy, and at most
// log2(1 + phi^2). A row with other values breaks both: its odd cells
// count as absent in its own entropy but fall in no cell here.
template <typename TermOf>
inline double wmi_from_sums(const PairSums& sums, TermOf&& term_of, double entropy_i, double entropy_j) {
    const double joint = -(((term_of(sums.s00) + term_of(sums.s01)) + term_of(sums.s10)) + term_of(sums.s11));
    return (entropy_j + entropy_i) - joint;
}

inline double wmi_from_sums(const PairSums& sums, double total_weight, double entropy_i, double entropy_j) {
    const auto term_of = [total_weight](std::int64_t s) {
        const double p = static_cast<double>(s) / total_weight;
        return p > 0 ? entropy_term(p) : 0.0;
    };
    return wmi_from_sums(sums, term_of, entropy_i, entropy_j);
}

}  // namespace orvandel
