// Tables simulated along known random trees, for the tests of the tree
// null: genes evolve one by one as a two-state Markov process of gain
// and loss, a model of its own rather than the null's.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "matrix/profile_matrix.h"
#include "phylo/phylo_tree.h"
#include "phylo/tree_features.h"

namespace orvandel::testing {

// A random rooted binary tree of `leaves` leaves (random joins of two
// clusters), branch lengths exponential with mean `mean_length`; leaf k
// is feature k, labelled "g<k>".
void random_tree(int leaves, double mean_length, std::mt19937_64& random, PhyloTree& tree, LeafFeatures& features);

// The tree in Newick, with lengths.
std::string newick_text(const PhyloTree& tree);

// Per gene: a rate of change (log-uniform from `min_rate` to `max_rate`
// per unit of branch length) and a share of time present (uniform from
// `min_share` to `max_share`); the root starts in the stationary state.
struct GeneModel {
    double min_rate = 0.3, max_rate = 8.0;
    double min_share = 0.1, max_share = 0.9;
};

// The states of one gene at the leaves, by feature.
std::vector<std::uint8_t> evolve_gene(const PhyloTree& tree, const LeafFeatures& features, const GeneModel& model,
                                      std::mt19937_64& random);

// A table of the given genes (rows of 0/1 states by feature), labelled
// "r<k>".
ProfileMatrix table_of_genes(const std::vector<std::vector<std::uint8_t>>& genes);

}  // namespace orvandel::testing
