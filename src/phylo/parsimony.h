// Fitch parsimony of presence and absence along a tree: the least number
// of changes that explains each gene's cells at the leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "phylo/phylo_tree.h"
#include "phylo/tree_features.h"

namespace orvandel {

// The root's possible states, as bits: 1 for absent, 2 for present.
inline constexpr std::uint8_t kCanBeAbsent = 1;
inline constexpr std::uint8_t kCanBePresent = 2;

// Fitch's count for one character, with scratch space kept between
// calls. leaf_states(v) gives the states a leaf allows.
class FitchCounter {
public:
    explicit FitchCounter(const PhyloTree& tree)
        : tree_(tree), absent_votes_(static_cast<std::size_t>(tree.node_count())),
          present_votes_(static_cast<std::size_t>(tree.node_count())) {}

    // The least number of changes; root_states gets the root's states.
    template <typename LeafStates>
    std::int32_t count(LeafStates&& leaf_states, std::uint8_t& root_states) {
        std::fill(absent_votes_.begin(), absent_votes_.end(), 0);
        std::fill(present_votes_.begin(), present_votes_.end(), 0);
        std::int32_t changes = 0;
        std::uint8_t s = 0;
        // Children come after their parents, so this visits every child
        // before its parent.
        for (std::int64_t v = tree_.node_count() - 1; v >= 0; --v) {
            if (tree_.is_leaf(v)) {
                s = leaf_states(v);
            } else {
                const auto children = static_cast<std::int32_t>(tree_.child_count(v));
                const std::int32_t most = std::max(absent_votes_[v], present_votes_[v]);
                changes += children - most;
                s = static_cast<std::uint8_t>((absent_votes_[v] == most ? kCanBeAbsent : 0) |
                                              (present_votes_[v] == most ? kCanBePresent : 0));
            }
            if (v > 0) {
                const std::int64_t up = tree_.parent[v];
                absent_votes_[up] += (s & kCanBeAbsent) != 0;
                present_votes_[up] += (s & kCanBePresent) != 0;
            }
        }
        root_states = s;
        return changes;
    }

private:
    const PhyloTree& tree_;
    std::vector<std::int32_t> absent_votes_;
    std::vector<std::int32_t> present_votes_;
};

struct GeneChanges {
    std::vector<std::int32_t> change_count;  // per gene
    std::vector<std::uint8_t> root_states;   // per gene, kCanBeAbsent | kCanBePresent
};

// A cell other than 0 and 1 is unknown: either state, at no cost. A node
// with many children takes the states most of its children allow and
// costs one change per child that allows neither, which is the least
// count for a two-state character.
GeneChanges count_changes(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                          int threads);

}  // namespace orvandel
