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
    explicit FitchCounter(const PhyloTree& tree) : tree_(tree), states_(static_cast<std::size_t>(tree.node_count())) {}

    // The least number of changes; root_states gets the root's states.
    template <typename LeafStates>
    std::int32_t count(LeafStates&& leaf_states, std::uint8_t& root_states) {
        std::int32_t changes = 0;
        const std::int64_t* children = tree_.child_list.data();
        const std::int64_t* offsets = tree_.child_offsets.data();
        // Children come after their parents, so this visits every child
        // before its parent.
        for (std::int64_t v = tree_.node_count() - 1; v >= 0; --v) {
            const std::int64_t first = offsets[v], end = offsets[v + 1];
            if (first == end) {
                states_[v] = leaf_states(v);
                continue;
            }
            std::int32_t absent_votes = 0, present_votes = 0;
            for (std::int64_t k = first; k < end; ++k) {
                const std::uint8_t s = states_[children[k]];
                absent_votes += s & kCanBeAbsent;
                present_votes += s >> 1;
            }
            const std::int32_t most = std::max(absent_votes, present_votes);
            changes += static_cast<std::int32_t>(end - first) - most;
            states_[v] = static_cast<std::uint8_t>((absent_votes == most ? kCanBeAbsent : 0) |
                                                   (present_votes == most ? kCanBePresent : 0));
        }
        root_states = tree_.node_count() > 0 ? states_[0] : 0;
        return changes;
    }

private:
    const PhyloTree& tree_;
    std::vector<std::uint8_t> states_;
};

struct GeneChanges {
    std::vector<std::int32_t> change_count;  // per gene
    std::vector<std::uint8_t> root_states;   // per gene, kCanBeAbsent | kCanBePresent
};

// A cell other than 0 and 1 is unknown: either state, at no cost. A node
// with many children takes the states most of its children allow and
// costs one change per child that allows neither, which is the least
// count for a two-state character.
// Counts 64 genes at once (lane_fitch.h).
GeneChanges count_changes(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                          int threads);
// The same, one gene at a time: the oracle of count_changes.
GeneChanges count_changes_one_at_a_time(const PhyloTree& tree, const LeafFeatures& leaves,
                                        const ProfileMatrix& matrix, int threads);

}  // namespace orvandel
