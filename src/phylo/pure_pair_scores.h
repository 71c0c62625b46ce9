// The scores at or above a floor of pairs of pure rows (every cell 0 or
// 1), found count first. The plain count c of the features two rows share
// puts their weighted count s11 between c times the least feature weight
// and c times the largest; where feature weights lie close together, as
// they do when genomes hold similar numbers of genes, the phi bound
// (scan_plan.h) at both ends of that interval rules out nearly every pair
// below the floor for one AND count a pair. Only the pairs left open are
// counted through every weight plane and scored. The scores are those of
// the scan (pair_scan.h), to the bit.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "scoring/entropy_table.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

class PurePairScorer {
public:
    // Every row of `matrix` must be pure. All four must outlive the scorer.
    PurePairScorer(const ProfileMatrix& matrix, const FeatureWeights& weights, const RowWeights& rows,
                   const std::vector<double>& entropy, KernelChoice kernel);

    // The bounds of one floor, worked out once for many rows.
    struct Floor {
        double score = 0;
        bool phi_usable = false;
        double phi_limit = 0;  // a pair with phi^2 below this cannot reach the floor
    };
    static Floor floor_of(double score);

    // Whether a row's entropy alone keeps all its pairs below the floor.
    bool ruled_out_alone(std::int64_t row, const Floor& floor) const;

    // Per thread: the row's planes and one batch of partners.
    struct Scratch {
        std::vector<std::uint64_t> count_plane;
        std::vector<std::uint64_t> planes;
        std::vector<std::int64_t> shared_count;
        std::vector<std::int64_t> open;
        std::vector<std::int64_t> shared_weight;
    };

    // Appends to `kept` the score of every pair (first, partners[k]) that
    // is not below the floor (a NaN score included), in partner order.
    // `first` is the pair's first row: its entropy is added second and its
    // present cells are the first index of the pair's table, as in the scan.
    void score_row(std::int64_t first, const std::int64_t* partners, std::int64_t count, const Floor& floor,
                   Scratch& scratch, std::vector<double>& kept) const;

    // The same for every partner with no bound, each counted through every
    // plane: the oracle of score_row.
    void score_row_in_full(std::int64_t first, const std::int64_t* partners, std::int64_t count, const Floor& floor,
                           std::vector<double>& kept) const;

private:
    // Leaves in scratch.open the partners of `first` whose interval of s11
    // from scratch.shared_count the phi bound does not rule out; returns
    // their number.
    std::int64_t rule_out_narrow(std::int64_t first, const std::int64_t* partners, std::int64_t count,
                                 const Floor& floor, Scratch& scratch) const;
    std::int64_t rule_out_wide(std::int64_t first, const std::int64_t* partners, std::int64_t count,
                               const Floor& floor, Scratch& scratch) const;
    double score_pair(std::int64_t i, std::int64_t j, std::int64_t s11) const;
    bool phi_rules_out(std::int64_t i, std::int64_t j, std::int64_t s11, const Floor& floor) const;

    const ProfileMatrix& matrix_;
    const RowWeights& rows_;
    const std::vector<double>& entropy_;
    WeightKernel kernel_;
    std::int64_t total_weight_;
    bool narrow_products_;
    // The features of positive weight, as a row of bits, and the least and
    // largest of their weights.
    std::vector<std::uint64_t> weighted_features_;
    std::int64_t least_weight_ = 0;
    std::int64_t largest_weight_ = 0;
    std::vector<double> margin_product_;  // s1 (W - s1) of each row
    EntropyTermTable terms_;
};

}  // namespace orvandel
