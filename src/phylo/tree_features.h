// Which profile feature each leaf of a tree is, by the header's labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "phylo/phylo_tree.h"

namespace orvandel {

// Per node, the feature of a leaf, -1 for an internal node.
struct LeafFeatures {
    std::vector<std::int64_t> feature_of_node;
};

// Every leaf must name a feature and every feature a leaf, each once. A
// failure names up to ten of the leaves missing from the table, or of the
// features missing from the tree, or of the names given twice.
Status match_leaves_to_features(const PhyloTree& tree, const std::string& tree_source,
                                const std::vector<std::string>& feature_labels, LeafFeatures& leaves);

}  // namespace orvandel
