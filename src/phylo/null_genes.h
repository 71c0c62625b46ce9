// Genes simulated along a tree with no relation to each other: each takes
// the root state and the number of changes of an observed gene drawn at
// random, and places changes on branches with probability proportional
// to their lengths (all alike when the tree has none) until its own
// parsimony count is the one drawn, so that simulated and observed genes
// are counted alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "phylo/parsimony.h"
#include "phylo/phylo_tree.h"
#include "phylo/tree_features.h"

namespace orvandel {

// A small, fast generator (xoshiro256**) seeded through splitmix64. Each
// simulated gene gets a generator of its own from the seed and its
// number, so the genes are the same whatever the thread count.
class NullRandom {
public:
    NullRandom(std::uint64_t seed, std::uint64_t stream);
    std::uint64_t next();
    // Uniform on [0, bound), bound > 0.
    std::uint64_t below(std::uint64_t bound);
    // Uniform on [0, 1), 53 bits.
    double unit();

private:
    std::uint64_t s_[4];
};

// The chance of a change on each branch (the branch above node v, for
// v > 0; entry 0 is 0) as a running total: lengths where the tree has
// some above zero, a missing or non-positive length then counting as 0;
// every branch alike where it has none.
std::vector<double> branch_weight_totals(const PhyloTree& tree);

struct NullGeneSettings {
    std::int64_t gene_count = 0;
    std::uint64_t seed = 0;
    int threads = 1;
};

// A table of gene_count simulated genes, 0 and 1 only, over the features
// the leaves stand for. `observed` gives the root states and change
// counts to draw from; it must hold at least one gene. A root that could
// be either state takes one at random.
// Each simulated gene's own parsimony count goes to `changes` when given.
// Simulates 64 genes at once, a bit of a word each (null_genes_lanes.cpp).
ProfileMatrix simulate_null_genes(const PhyloTree& tree, const LeafFeatures& leaves, std::int64_t feature_count,
                                  const GeneChanges& observed, const NullGeneSettings& settings,
                                  std::vector<std::int32_t>* changes = nullptr);

// The same genes, one at a time with a Fitch count per gene and round:
// the oracle of simulate_null_genes.
ProfileMatrix simulate_null_genes_one_at_a_time(const PhyloTree& tree, const LeafFeatures& leaves,
                                                std::int64_t feature_count, const GeneChanges& observed,
                                                const NullGeneSettings& settings,
                                                std::vector<std::int32_t>* changes = nullptr);

// What both simulations share.
namespace null_gene_detail {

// Near the most changes a tree can show, more changes add little to the
// count: a gene stops short after this many rounds, or after this many
// rounds in a row that added nothing.
inline constexpr int kMaxRounds = 64;
inline constexpr int kMaxIdleRounds = 6;

// A table of `genes` rows of zeros over `feature_count` features.
ProfileMatrix empty_null_table(std::int64_t genes, std::int64_t feature_count);
// Fills the table's feature_ones and total_ones from its bits.
void count_null_ones(ProfileMatrix& table, int threads);

// The branch (node number) that a change drawn from `random` falls on:
// the first whose running total (branch_weight_totals) is above the draw.
inline std::int64_t draw_branch(const std::vector<double>& totals, double total, NullRandom& random) {
    const double u = random.unit() * total;
    auto at = std::upper_bound(totals.begin() + 1, totals.end(), u);
    if (at == totals.end()) --at;
    return at - totals.begin();
}

}  // namespace null_gene_detail

}  // namespace orvandel
