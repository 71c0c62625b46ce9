/*
 * Makes test data by simulation: clusters are joined at random into a rooted tree, genes evolve
 * down its branches, and their leaf states are packed into a bit matrix. Node 0 is the root and
 * parents are numbered before their children, which lets a gene be evolved in one forward pass and
 * the tree be written starting from node 0. The caller's generator is advanced throughout, so the
 * order of calls decides the outcome.
 */
#include "phylo_simulation.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace orvandel::testing {

// Needs at least one leaf, as the last open cluster becomes the root.
void random_tree(int leaves, double mean_length, std::mt19937_64& random, PhyloTree& tree, LeafFeatures& features) {
    // Clusters 0 .. leaves - 1 are the leaves; joins add more.
    std::vector<std::vector<int>> children(static_cast<std::size_t>(leaves));
    std::vector<int> open;
    for (int k = 0; k < leaves; ++k) open.push_back(k);
    while (open.size() > 1) {
        std::uniform_int_distribution<std::size_t> pick(0, open.size() - 1);
        const std::size_t a = pick(random);
        // Moving the pick to the end and popping it takes it out before the second draw, so a
        // cluster is never joined with itself.
        std::swap(open[a], open.back());
        const int first = open.back();
        open.pop_back();
        std::uniform_int_distribution<std::size_t> pick_second(0, open.size() - 1);
        const std::size_t b = pick_second(random);
        children.push_back({first, open[b]});
        // The join replaces its second child, so each turn leaves one open cluster fewer: n leaves
        // take n - 1 joins.
        open[b] = static_cast<int>(children.size()) - 1;
    }
    std::exponential_distribution<double> length(1.0 / mean_length);
    tree = PhyloTree{};
    features.feature_of_node.clear();
    std::vector<std::pair<int, std::int64_t>> pending{{open[0], -1}};
    while (!pending.empty()) {
        const auto [cluster, parent] = pending.back();
        pending.pop_back();
        const std::int64_t node = tree.node_count();
        tree.parent.push_back(parent);
        // The root has no branch above it; code reading lengths has to skip node 0, as newick_text
        // and evolve_gene do.
        tree.branch_length.push_back(parent < 0 ? std::nan("") : length(random));
        tree.label.push_back(cluster < leaves ? "g" + std::to_string(cluster) : "");
        features.feature_of_node.push_back(cluster < leaves ? cluster : -1);
        for (const int child : children[cluster]) pending.emplace_back(child, node);
    }
    link_children(tree);
}

std::string newick_text(const PhyloTree& tree) {
    std::function<std::string(std::int64_t)> write = [&](std::int64_t v) {
        std::string text;
        if (!tree.is_leaf(v)) {
            text += "(";
            for (std::int64_t k = tree.child_offsets[v]; k < tree.child_offsets[v + 1]; ++k)
                text += (k > tree.child_offsets[v] ? "," : "") + write(tree.child_list[k]);
            text += ")";
        }
        text += tree.label[v];
        if (v > 0) {
            char length[40];
            std::snprintf(length, sizeof length, ":%.6g", tree.branch_length[v]);
            text += length;
        }
        return text;
    };
    return write(0) + ";\n";
}

std::vector<std::uint8_t> evolve_gene(const PhyloTree& tree, const LeafFeatures& features, const GeneModel& model,
                                      std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Uniform on a log scale: with limits 0.3 and 8, a draw of 0.5 gives their geometric mean,
    // about 1.55.
    const double rate = model.min_rate * std::pow(model.max_rate / model.min_rate, unit(random));
    const double share = model.min_share + (model.max_share - model.min_share) * unit(random);
    std::vector<std::uint8_t> state(static_cast<std::size_t>(tree.node_count()));
    std::int64_t leaves = 0;
    for (const std::int64_t f : features.feature_of_node) leaves += f >= 0;
    std::vector<std::uint8_t> by_feature(static_cast<std::size_t>(leaves));
    state[0] = unit(random) < share ? 1 : 0;
    for (std::int64_t v = 0; v < tree.node_count(); ++v) {
        if (v > 0) {
            const double settled = 1.0 - std::exp(-rate * tree.branch_length[v]);
            const std::uint8_t from = state[tree.parent[v]];
            // settled is the chance that the branch has forgotten its starting state. With share
            // 0.5 and settled 0.4, a present gene stays present with chance 0.8 and an absent one
            // becomes present with 0.2.
            const double to_present = from ? 1.0 - (1.0 - share) * settled : share * settled;
            state[v] = unit(random) < to_present ? 1 : 0;
        }
        // Feature numbers must run from 0 without gaps, because by_feature has one slot for each
        // leaf.
        if (features.feature_of_node[v] >= 0) by_feature[features.feature_of_node[v]] = state[v];
    }
    return by_feature;
}

ProfileMatrix table_of_genes(const std::vector<std::vector<std::uint8_t>>& genes) {
    ProfileMatrix m;
    m.vector_count = static_cast<std::int64_t>(genes.size());
    m.feature_count = genes.empty() ? 0 : static_cast<std::int64_t>(genes[0].size());
    m.words_per_row = words_for_features(m.feature_count);
    m.present_bits.assign(static_cast<std::size_t>(m.vector_count * m.words_per_row), 0);
    m.absent_slot.assign(genes.size(), -1);
    m.row_is_pure.assign(genes.size(), 1);
    m.feature_ones.assign(static_cast<std::size_t>(m.feature_count), 0);
    m.label_offsets.push_back(0);
    for (std::size_t r = 0; r < genes.size(); ++r) {
        for (std::int64_t c = 0; c < m.feature_count; ++c)
            if (genes[r][c]) {
                // Feature 70 goes to bit 6 of the row's second word.
                m.present_bits[r * m.words_per_row + c / 64] |= std::uint64_t{1} << (c % 64);
                ++m.feature_ones[c];
                ++m.total_ones;
            }
        m.label_text += "r" + std::to_string(r);
        m.label_offsets.push_back(m.label_text.size());
    }
    return m;
}

}  // namespace orvandel::testing
