// Fitch's count (parsimony.h) of 64 genes at once: bit g of every word is
// gene g of a batch, so one pass over the tree counts the changes of all
// of them, with the rules of FitchCounter.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "phylo/phylo_tree.h"

namespace orvandel {

inline constexpr int kFitchLanes = 64;

// Per lane, a whole number held as bit planes: bit g of plane b is bit b
// of lane g's number.
template <int Planes>
struct LaneNumbers {
    std::array<std::uint64_t, Planes> plane{};

    // Adds 1 to the lanes of `lanes`.
    void increment(std::uint64_t lanes) {
        for (int b = 0; b < Planes && lanes != 0; ++b) {
            const std::uint64_t carry = plane[b] & lanes;
            plane[b] ^= lanes;
            lanes = carry;
        }
    }
    // Adds the numbers of `other`, which has its first `planes` planes in use.
    template <int OtherPlanes>
    void add(const LaneNumbers<OtherPlanes>& other, int planes) {
        std::uint64_t carry = 0;
        for (int b = 0; b < Planes; ++b) {
            if (b >= planes && carry == 0) break;
            const std::uint64_t x = b < planes ? other.plane[b] : 0;
            const std::uint64_t sum = plane[b] ^ x ^ carry;
            carry = (plane[b] & x) | (carry & (plane[b] ^ x));
            plane[b] = sum;
        }
    }
    std::int64_t lane(int g) const {
        std::int64_t value = 0;
        for (int b = 0; b < Planes; ++b) value |= static_cast<std::int64_t>((plane[b] >> g) & 1) << b;
        return value;
    }
};

// The states a leaf allows, per lane.
struct LeafMasks {
    std::uint64_t can_absent;
    std::uint64_t can_present;
};

using LaneChanges = std::array<std::int32_t, kFitchLanes>;

// A node takes the states most of its children allow and costs one change
// per child that allows neither: with k children and `most` votes for the
// winning state it costs k - most, so a tree costs (nodes - 1) minus the
// sum of `most`, which is what the lanes add up.
class LaneFitch {
public:
    explicit LaneFitch(const PhyloTree& tree)
        : tree_(tree),
          can_absent_(static_cast<std::size_t>(tree.node_count())),
          can_present_(static_cast<std::size_t>(tree.node_count())) {
        for (std::int64_t v = 0; v < tree.node_count(); ++v) two_child_nodes_ += tree.child_count(v) == 2;
    }

    // leaf_masks(v) gives the states leaf v allows; every lane's leaf must
    // allow one at least.
    template <typename LeafMasksOf>
    void count(LeafMasksOf&& leaf_masks, LaneChanges& changes) {
        // Children counted at one node: up to 2^20 - 1, more than any
        // tree's; a gene's changes are fewer than the tree's nodes.
        using VoteCount = LaneNumbers<21>;
        LaneNumbers<40> most_sum;
        const std::int64_t* children = tree_.child_list.data();
        const std::int64_t* offsets = tree_.child_offsets.data();
        for (std::int64_t v = tree_.node_count() - 1; v >= 0; --v) {
            const std::int64_t first = offsets[v], end = offsets[v + 1];
            if (first == end) {
                const LeafMasks leaf = leaf_masks(v);
                can_absent_[v] = leaf.can_absent;
                can_present_[v] = leaf.can_present;
            } else if (end - first == 2) {
                // A state both children allow wins with 2 votes; otherwise
                // each state has 1 and both are kept.
                const std::int64_t a = children[first], b = children[first + 1];
                const std::uint64_t absent = can_absent_[a] & can_absent_[b];
                const std::uint64_t present = can_present_[a] & can_present_[b];
                const std::uint64_t agreed = absent | present;
                can_absent_[v] = absent | ~agreed;
                can_present_[v] = present | ~agreed;
                most_sum.increment(agreed);  // most is 1 + agreed
            } else {
                VoteCount absent_votes, present_votes;
                for (std::int64_t k = first; k < end; ++k) {
                    absent_votes.increment(can_absent_[children[k]]);
                    present_votes.increment(can_present_[children[k]]);
                }
                const int planes = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(end - first)));
                // From the top plane down: the lanes with more absent
                // votes, with more present ones, and so far as many.
                std::uint64_t more_absent = 0, more_present = 0, tied = ~std::uint64_t{0};
                for (int b = planes - 1; b >= 0; --b) {
                    const std::uint64_t x = absent_votes.plane[b], y = present_votes.plane[b];
                    more_absent |= tied & x & ~y;
                    more_present |= tied & ~x & y;
                    tied &= ~(x ^ y);
                }
                can_absent_[v] = ~more_present;
                can_present_[v] = ~more_absent;
                VoteCount most;
                for (int b = 0; b < planes; ++b)
                    most.plane[b] = (absent_votes.plane[b] & ~more_present) | (present_votes.plane[b] & more_present);
                most_sum.add(most, planes);
            }
        }
        const std::int64_t edges = tree_.node_count() - 1;
        for (int g = 0; g < kFitchLanes; ++g)
            changes[g] = static_cast<std::int32_t>(edges - two_child_nodes_ - most_sum.lane(g));
    }

    // The root's states after count(), per lane.
    LeafMasks root() const { return can_absent_.empty() ? LeafMasks{0, 0} : LeafMasks{can_absent_[0], can_present_[0]}; }

private:
    const PhyloTree& tree_;
    std::vector<std::uint64_t> can_absent_, can_present_;
    std::int64_t two_child_nodes_ = 0;
};

}  // namespace orvandel
