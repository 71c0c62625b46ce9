/*
 * Turns the parent array of a tree into grouped child lists by a counting sort, and reads the
 * leaves off the resulting offsets, so link_children must run before tree_leaves.
 */
#include "phylo/phylo_tree.h"

namespace orvandel {

void link_children(PhyloTree& tree) {
    const std::int64_t n = tree.node_count();
    tree.child_offsets.assign(static_cast<std::size_t>(n + 1), 0);
    for (std::int64_t v = 1; v < n; ++v) ++tree.child_offsets[tree.parent[v] + 1];
    for (std::int64_t v = 0; v < n; ++v) tree.child_offsets[v + 1] += tree.child_offsets[v];
    tree.child_list.assign(static_cast<std::size_t>(n > 0 ? n - 1 : 0), 0);
    // Next free slot per parent: parents {-1, 0, 0, 1} give offsets {0, 2, 3, 3, 3} and children
    // {1, 2, 3}.
    std::vector<std::int64_t> fill(tree.child_offsets.begin(), tree.child_offsets.end() - 1);
    for (std::int64_t v = 1; v < n; ++v) tree.child_list[fill[tree.parent[v]]++] = v;
}

std::vector<std::int64_t> tree_leaves(const PhyloTree& tree) {
    std::vector<std::int64_t> leaves;
    for (std::int64_t v = 0; v < tree.node_count(); ++v)
        if (tree.is_leaf(v)) leaves.push_back(v);
    return leaves;
}

}  // namespace orvandel
