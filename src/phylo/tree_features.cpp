/*
 * Pairs the leaves of a tree with the profile features of a table by name, and accepts only a
 * one-to-one match. The labels go into a hash map first; one pass over the nodes then looks up
 * each leaf, records its column and puts misfits into lists. A list that is not empty becomes a
 * failure whose text gives the full count and the first names.
 */
#include "phylo/tree_features.h"

#include <unordered_map>

#include "output/echoed_text.h"

namespace orvandel {

namespace {

Failure name_list_failure(const std::string& lead, const std::vector<std::string>& names) {
    std::string text = "\nTree Error: " + lead + ":";
    // The lead can count all the names while the list stops at ten: for 13 names it prints ten and
    // then "and 3 more".
    const std::size_t shown = names.size() < 10 ? names.size() : 10;
    for (std::size_t k = 0; k < shown; ++k) text += (k == 0 ? " " : ", ") + echoed_label(names[k]);
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return {text + "\n"};
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Status match_leaves_to_features(const PhyloTree& tree, const std::string& tree_source,
                                const std::vector<std::string>& feature_labels, LeafFeatures& leaves) {
    const std::string source = echoed_text(tree_source);
    std::unordered_map<std::string, std::int64_t> feature_index;
    std::vector<std::string> repeated_features;
    // emplace keeps the earlier entry and reports false for a repeated label, so the clash is
    // caught before a leaf is matched to either column.
    for (std::size_t c = 0; c < feature_labels.size(); ++c)
        if (!feature_index.emplace(feature_labels[c], static_cast<std::int64_t>(c)).second)
            repeated_features.push_back(feature_labels[c]);
    if (!repeated_features.empty())
        return name_list_failure(counted(repeated_features.size(), "profile feature label", "profile feature labels") +
                                     " of the table's header repeat an earlier one, so leaves cannot be matched",
                                 repeated_features);

    // Internal nodes keep this -1. A failure further down leaves the vector partly filled, so its
    // content counts only on success.
    leaves.feature_of_node.assign(static_cast<std::size_t>(tree.node_count()), -1);
    std::vector<std::uint8_t> feature_seen(feature_labels.size(), 0);
    std::vector<std::string> unknown_leaves, repeated_leaves;
    for (std::int64_t v = 0; v < tree.node_count(); ++v) {
        if (!tree.is_leaf(v)) continue;
        const auto found = feature_index.find(tree.label[v]);
        if (found == feature_index.end()) {
            unknown_leaves.push_back(tree.label[v]);
            continue;
        }
        if (feature_seen[found->second]++) {
            repeated_leaves.push_back(tree.label[v]);
            continue;
        }
        leaves.feature_of_node[v] = found->second;
    }
    if (!unknown_leaves.empty())
        return name_list_failure(counted(unknown_leaves.size(), "leaf", "leaves") + " of " + source +
                                     (unknown_leaves.size() == 1 ? " is" : " are") +
                                     " not a profile feature of the table",
                                 unknown_leaves);
    if (!repeated_leaves.empty())
        return name_list_failure(counted(repeated_leaves.size(), "leaf name", "leaf names") + " of " + source +
                                     " stand for a second leaf",
                                 repeated_leaves);
    // Reached only when each leaf has found a feature of its own, so an empty list here makes the
    // match one-to-one.
    std::vector<std::string> missing_features;
    for (std::size_t c = 0; c < feature_labels.size(); ++c)
        if (!feature_seen[c]) missing_features.push_back(feature_labels[c]);
    if (!missing_features.empty())
        return name_list_failure(counted(missing_features.size(), "profile feature", "profile features") +
                                     " of the table " + (missing_features.size() == 1 ? "is" : "are") +
                                     " not a leaf of " + source,
                                 missing_features);
    return std::nullopt;
}

}  // namespace orvandel
