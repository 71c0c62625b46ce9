// A phylogeny held in memory: nodes numbered so that every parent comes
// before its children (node 0 is the root), which lets one pass in
// reverse order visit children before parents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvandel {

struct PhyloTree {
    // Per node. parent[0] is -1. A missing branch length is NaN; the root's
    // is kept as written but never used.
    std::vector<std::int64_t> parent;
    std::vector<double> branch_length;
    // Leaf names; internal labels (often support values) are kept too.
    std::vector<std::string> label;
    // Children of node n: child_list[child_offsets[n] .. child_offsets[n + 1]).
    std::vector<std::int64_t> child_offsets;
    std::vector<std::int64_t> child_list;

    std::int64_t node_count() const { return static_cast<std::int64_t>(parent.size()); }
    std::int64_t child_count(std::int64_t node) const { return child_offsets[node + 1] - child_offsets[node]; }
    bool is_leaf(std::int64_t node) const { return child_count(node) == 0; }
};

// Builds the child lists from `parent`; parents must precede children.
void link_children(PhyloTree& tree);

// The leaves, in node order.
std::vector<std::int64_t> tree_leaves(const PhyloTree& tree);

}  // namespace orvandel
