// A tree of the profile features built from the table itself, for users
// who have no species tree: neighbour joining on the Hamming distances
// between the features' columns. It sees only the genes' presence and
// absence, so it is weaker than a tree from core-genome alignments.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "phylo/phylo_tree.h"
#include "phylo/tree_features.h"

namespace orvandel {

// The share of genes whose cells differ, among those where both cells
// are 0 or 1 (0 when there is no such gene), for every pair of features:
// row-major, feature_count × feature_count.
std::vector<double> feature_distances(const ProfileMatrix& matrix, int threads);

// Saitou and Nei's neighbour joining on a row-major distance matrix.
// Unrooted: the last three clusters meet at node 0. A negative branch
// length is set to 0. Ties go to the pair met first in row order, so the
// tree is the same for every thread count. Leaf labels are the feature
// numbers from 0.
// How each join looks for its pair: the fastest the CPU offers (AVX-512
// where there is one), or one pair at a time, the oracle the others are
// tested against. Both give the same tree.
enum class JoinSearch { fastest, one_at_a_time };

void neighbour_joining(const std::vector<double>& distances, std::int64_t count, int threads, PhyloTree& tree,
                       LeafFeatures& leaves, JoinSearch search = JoinSearch::fastest);

}  // namespace orvandel
