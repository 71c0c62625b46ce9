// Calibration and power of the tree null on tables simulated along known
// random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/hypergeometric.hpp>
#include <cmath>
#include <cstdio>
#include <random>

#include "phylo/parsimony.h"
#include "phylo/tree_null.h"
#include "phylo_simulation.h"
#include "output/memory_sink.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel::testing {
namespace {

// The two-sided Fisher test as the standard implementations do it:
// every table no more probable than the observed one, within 1e-7.
double fisher_two_sided(std::int64_t both, std::int64_t first_ones, std::int64_t second_ones, std::int64_t n) {
    boost::math::hypergeometric_distribution<double> h(static_cast<unsigned>(first_ones),
                                                      static_cast<unsigned>(second_ones), static_cast<unsigned>(n));
    const std::int64_t low = std::max<std::int64_t>(0, first_ones + second_ones - n);
    const std::int64_t high = std::min(first_ones, second_ones);
    const double observed = boost::math::pdf(h, static_cast<unsigned>(both));
    double p = 0;
    for (std::int64_t k = low; k <= high; ++k) {
        const double q = boost::math::pdf(h, static_cast<unsigned>(k));
        if (q <= observed * (1 + 1e-7)) p += q;
    }
    return std::min(1.0, p);
}

struct SimulatedRun {
    ProfileMatrix table;
    std::vector<double> p_tree;
    std::vector<double> p_fisher;
    std::vector<double> pair_prevalence;
};

class QuietProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

SimulatedRun simulate_and_test(int leaves, int genes, std::int64_t null_genes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    PhyloTree tree;
    LeafFeatures features;
    random_tree(leaves, 0.1, random, tree, features);
    std::vector<std::vector<std::uint8_t>> rows;
    const GeneModel model;
    while (static_cast<int>(rows.size()) < genes) {
        std::vector<std::uint8_t> g = evolve_gene(tree, features, model, random);
        const int ones = static_cast<int>(std::count(g.begin(), g.end(), 1));
        if (ones > 0 && ones < leaves) rows.push_back(std::move(g));  // constant genes score 0 with any partner
    }
    SimulatedRun run;
    run.table = table_of_genes(rows);
    const FeatureWeights weights = compute_feature_weights(run.table);
    const RowWeights row_weights = compute_row_weights(run.table, weights);
    const std::vector<double> entropy = compute_vector_entropy(row_weights, weights);
    const GeneChanges changes = count_changes(tree, features, run.table, 4);
    TreeNull null;
    TreeNullSettings settings;
    settings.null_genes = null_genes;
    settings.seed = 7;
    settings.score_floor = -INFINITY;
    settings.threads = 4;
    EXPECT_FALSE(null.build(tree, features, run.table, weights, changes, settings));
    // Every pair, scored by the scan itself.
    const ScanInput input{run.table, weights, row_weights, entropy, -INFINITY};
    MemorySink sink(true);
    QuietProgress quiet;
    PairTally tally;
    ScanRequest request;
    request.details = true;
    ScanSettings scan;
    scan.threads = 4;
    EXPECT_FALSE(scan_pairs(input, request, sink, quiet, tally, scan));
    const auto pairs = static_cast<std::size_t>(sink.pair_count());
    std::vector<std::int64_t> row_a(pairs), row_b(pairs), both(pairs), first(pairs), second(pairs), neither(pairs);
    std::vector<double> wmi(pairs);
    std::vector<std::int8_t> direction(pairs);
    sink.move_to_columns({row_a, row_b, wmi, direction, both, first, second, neither}, 4);
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::int64_t i = row_a[k], j = row_b[k];
        run.p_tree.push_back(null.p_value(null.class_of(entropy[i], changes.change_count[i]), null.class_of(entropy[j], changes.change_count[j]), wmi[k]));
        run.p_fisher.push_back(fisher_two_sided(both[k], both[k] + first[k], both[k] + second[k], leaves));
        run.pair_prevalence.push_back(static_cast<double>(2 * both[k] + first[k] + second[k]) / (2.0 * leaves));
    }
    return run;
}

double share_at_most(const std::vector<double>& p, double alpha) {
    return static_cast<double>(std::count_if(p.begin(), p.end(), [&](double x) { return x <= alpha; })) /
           static_cast<double>(p.size());
}

TEST(TreeNullCalibration, IndependentGenesGiveUniformPValues) {
    const SimulatedRun run = simulate_and_test(80, 300, 4000, 13);
    const double tree_share = share_at_most(run.p_tree, 0.05);
    const double fisher_share = share_at_most(run.p_fisher, 0.05);
    std::printf("pairs %zu: share p <= 0.05 with the tree %.4f, with Fisher's test %.4f (%.2f x)\n", run.p_tree.size(),
                tree_share, fisher_share, fisher_share / 0.05);
    std::vector<double> sorted = run.pair_prevalence;
    std::sort(sorted.begin(), sorted.end());
    for (int q = 0; q < 4; ++q) {
        const double low = sorted[sorted.size() * q / 4];
        const double high = q == 3 ? 2.0 : sorted[sorted.size() * (q + 1) / 4];
        std::vector<double> in;
        for (std::size_t k = 0; k < run.p_tree.size(); ++k)
            if (run.pair_prevalence[k] >= low && run.pair_prevalence[k] < high) in.push_back(run.p_tree[k]);
        std::printf("  prevalence quartile %d (%zu pairs): %.4f\n", q + 1, in.size(), share_at_most(in, 0.05));
    }
    EXPECT_GE(tree_share, 0.04);
    EXPECT_LE(tree_share, 0.06);
}

}  // namespace
}  // namespace orvandel::testing
