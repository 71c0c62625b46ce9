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
    // With no kernel forced, the first look takes AVX-512 where the CPU
    // has it; a forced kernel does all the counting.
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

    // Partners in the order they are met, with their present weights and
    // margin products beside them, for the first look.
    struct Partners {
        std::vector<std::int64_t> rows;
        std::vector<std::int64_t> present_weight;
        std::vector<double> margin_product;
        std::int64_t size() const { return static_cast<std::int64_t>(rows.size()); }
    };
    Partners partners_of(std::vector<std::int64_t> rows) const;

    // The scores kept, with the pairs' rows when `with_rows` is set.
    struct Kept {
        bool with_rows = false;
        std::vector<double> wmi;
        std::vector<std::int64_t> row_a, row_b;
    };

    // Per thread: the rows' planes and one batch of partners.
    struct Scratch {
        std::vector<std::uint64_t> count_planes;
        std::vector<std::uint64_t> planes;
        std::vector<std::int64_t> shared_count;
        std::vector<std::int64_t> open;  // kBatch per row
        std::vector<std::int64_t> shared_weight;
    };

    // The most first rows that score_rows takes at once.
    static constexpr int kMostRows = 3;

    // Keeps the score of every pair (firsts[r], partners.rows[k]), r below
    // row_count (at most kMostRows), k in [begin, end), that is not below
    // the floor (a NaN score included). The first row of a pair is its
    // first index, as in the scan: its present cells are the first index
    // of the pair's table.
    void score_rows(const std::int64_t* firsts, int row_count, const Partners& partners, std::int64_t begin,
                    std::int64_t end, const Floor& floor, Scratch& scratch, Kept& kept) const;

    // The pairs of `rows` positions [begin, end) with every later position
    // of `rows` (each pair of one list once), or with every one of
    // `across` when given: score_rows a few first rows at a time.
    void score_list(const Partners& rows, std::int64_t begin, std::int64_t end, const Partners* across,
                    const Floor& floor, Scratch& scratch, Kept& kept) const;

    // The same for every partner with no bound, each counted through every
    // plane: the oracle of score_rows.
    void score_row_in_full(std::int64_t first, const std::int64_t* partners, std::int64_t count, const Floor& floor,
                           std::vector<double>& kept) const;

private:
    // Leaves in `open` the partners of `first` whose interval of s11 from
    // `shared_count` the phi bound does not rule out; returns their number.
    std::int64_t rule_out_narrow(std::int64_t first, const std::int64_t* partners, const std::int64_t* shared_count,
                                 std::int64_t count, const Floor& floor, std::int64_t* open) const;
    std::int64_t rule_out_wide(std::int64_t first, const std::int64_t* partners, const std::int64_t* shared_count,
                               std::int64_t count, const Floor& floor, std::int64_t* open) const;
    double score_pair(std::int64_t i, std::int64_t j, std::int64_t s11) const;
    bool phi_rules_out(std::int64_t i, std::int64_t j, std::int64_t s11, const Floor& floor) const;

    const ProfileMatrix& matrix_;
    const RowWeights& rows_;
    const std::vector<double>& entropy_;
    WeightKernel kernel_;
    std::int64_t total_weight_;
    bool narrow_products_;
    bool vector_bounds_ = false;  // the first look in one AVX-512 pass
    // The features of positive weight, as a row of bits, and the least and
    // largest of their weights.
    std::vector<std::uint64_t> weighted_features_;
    std::int64_t least_weight_ = 0;
    std::int64_t largest_weight_ = 0;
    std::vector<double> margin_product_;  // s1 (W - s1) of each row
    EntropyTermTable terms_;
};

}  // namespace orvandel
