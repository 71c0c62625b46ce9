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
    // With both margins fixed, the count of leaves where both genes are 1 is hypergeometric:
    // drawing second_ones leaves out of n, of which first_ones carry the first gene.
    boost::math::hypergeometric_distribution<double> h(static_cast<unsigned>(first_ones),
                                                      static_cast<unsigned>(second_ones), static_cast<unsigned>(n));
    // When the margins together exceed n, some overlap is forced: 70 and 60 ones over 120 leaves
    // share at least 10. The pdf is only defined from low to high, so the loop must stay within
    // them.
    const std::int64_t low = std::max<std::int64_t>(0, first_ones + second_ones - n);
    const std::int64_t high = std::min(first_ones, second_ones);
    const double observed = boost::math::pdf(h, static_cast<unsigned>(both));
    double p = 0;
    for (std::int64_t k = low; k <= high; ++k) {
        const double q = boost::math::pdf(h, static_cast<unsigned>(k));
        // Tables that mirror the observed one can have the same exact probability yet differ in
        // the last bits; the factor keeps such ties in the sum.
        if (q <= observed * (1 + 1e-7)) p += q;
    }
    return std::min(1.0, p);
}

// The vectors run in parallel: index k is the same pair in each of them, in the order the sink
// gave the pairs out.
struct SimulatedRun {
    ProfileMatrix table;
    std::vector<double> p_tree;
    std::vector<double> p_fisher;
    std::vector<double> pair_prevalence;
    std::vector<std::uint8_t> planted;  // per pair: one of the planted pairs
    // Row of the first planted gene. It equals the gene count when nothing is planted, so no pair
    // is then marked.
    std::int64_t planted_from = 0;
};

class QuietProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// The gene count includes the planted genes, so 2 * planted_pairs must not exceed it.
struct Simulation {
    int leaves = 120;
    int genes = 300;
    std::int64_t null_genes = 4000;
    double score_floor = -INFINITY;
    int planted_pairs = 0;       // the last 2 * planted_pairs genes, in pairs
    double planted_noise = 0.0;  // the share of a copy's leaves flipped
    std::uint64_t seed = 1;
};

// One generator feeds the tree, the ordinary genes and then the planted ones, so changing the
// number or order of draws changes all that follows for a given seed. The null has its own fixed
// seed, separate from the simulation's.
SimulatedRun simulate_and_test(const Simulation& sim) {
    const int leaves = sim.leaves;
    std::mt19937_64 random(sim.seed);
    PhyloTree tree;
    LeafFeatures features;
    random_tree(leaves, 0.1, random, tree, features);
    std::vector<std::vector<std::uint8_t>> rows;
    const GeneModel model;
    const auto variable = [&](const std::vector<std::uint8_t>& g) {
        const int ones = static_cast<int>(std::count(g.begin(), g.end(), 1));
        return ones > 0 && ones < leaves;  // constant genes score 0 with any partner
    };
    // Constant genes are drawn again rather than stored, so the table reaches its full count with
    // variable rows only.
    while (static_cast<int>(rows.size()) < sim.genes - 2 * sim.planted_pairs) {
        std::vector<std::uint8_t> g = evolve_gene(tree, features, model, random);
        if (variable(g)) rows.push_back(std::move(g));
    }
    // A copy of a gene with a few leaves flipped: the pair changed
    // together. Genes that changed a few times only look alike by descent
    // as often as by association, so the planted genes change often.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const GeneModel planted_model{2.0, 8.0, 0.2, 0.8};
    while (static_cast<int>(rows.size()) < sim.genes) {
        std::vector<std::uint8_t> g = evolve_gene(tree, features, planted_model, random);
        std::vector<std::uint8_t> copy = g;
        for (std::uint8_t& cell : copy)
            if (unit(random) < sim.planted_noise) cell ^= 1;
        // Gene and copy are dropped or kept together. Storing one alone would shift the later
        // pairs off the even offsets by which planted pairs are recognised below.
        if (!variable(g) || !variable(copy)) continue;
        rows.push_back(std::move(g));
        rows.push_back(std::move(copy));
    }
    SimulatedRun run;
    run.planted_from = sim.genes - 2 * sim.planted_pairs;
    run.table = table_of_genes(rows);
    const FeatureWeights weights = compute_feature_weights(run.table);
    const RowWeights row_weights = compute_row_weights(run.table, weights);
    const std::vector<double> entropy = compute_vector_entropy(row_weights, weights);
    const GeneChanges changes = count_changes(tree, features, run.table, 4);
    TreeNull null;
    TreeNullSettings settings;
    settings.null_genes = sim.null_genes;
    settings.seed = 7;
    settings.score_floor = sim.score_floor;
    settings.threads = 4;
    // The check is EXPECT and not ASSERT because gtest's fatal assertions need a function
    // returning void; after a failure the run therefore goes on.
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
    // The vectors are sized only now, since the pair count is known after the scan. The spans
    // below point into them, so they must not be resized before the sink has filled them.
    const auto pairs = static_cast<std::size_t>(sink.pair_count());
    std::vector<std::int64_t> row_a(pairs), row_b(pairs), both(pairs), first(pairs), second(pairs), neither(pairs);
    std::vector<double> wmi(pairs);
    std::vector<std::int8_t> direction(pairs);
    PairColumnSpans columns;
    columns.row_a = row_a;
    columns.row_b = row_b;
    columns.wmi = wmi;
    columns.direction = direction;
    columns.both = both;
    columns.only_first = first;
    columns.only_second = second;
    columns.neither = neither;
    sink.move_to_columns(columns, 4);
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::int64_t i = row_a[k], j = row_b[k];
        // Each gene's null class comes from its entropy and its number of changes on the tree; the
        // pair's score is then judged against its two classes.
        run.p_tree.push_back(null.p_value(null.class_of(entropy[i], changes.change_count[i]), null.class_of(entropy[j], changes.change_count[j]), wmi[k]));
        // The margins are rebuilt from the cells: with both 30, only first 10 and only second 5,
        // the genes have 40 and 35 ones.
        run.p_fisher.push_back(fisher_two_sided(both[k], both[k] + first[k], both[k] + second[k], leaves));
        // The mean of the two genes' shares of ones; margins of 40 and 35 over 120 leaves give 75
        // / 240 = 0.3125.
        run.pair_prevalence.push_back(static_cast<double>(2 * both[k] + first[k] + second[k]) / (2.0 * leaves));
        // The parity test rejects neighbours from different pairs: with planted_from 160, rows
        // (160, 161) count but (161, 162) do not. It relies on the lower row coming first in a
        // pair.
        run.planted.push_back(i >= run.planted_from && j == i + 1 && (i - run.planted_from) % 2 == 0);
    }
    return run;
}

// A NaN p-value is not counted as a hit but stays in the denominator, and an empty vector gives
// NaN.
double share_at_most(const std::vector<double>& p, double alpha) {
    return static_cast<double>(std::count_if(p.begin(), p.end(), [&](double x) { return x <= alpha; })) /
           static_cast<double>(p.size());
}

// Benjamini and Hochberg's step-up q-values, as the textbook gives them.
std::vector<double> bh_q_values(const std::vector<double>& p) {
    std::vector<std::size_t> order(p.size());
    for (std::size_t k = 0; k < p.size(); ++k) order[k] = k;
    // The p-values must hold no NaN, which would break the ordering std::sort requires.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    std::vector<double> q(p.size());
    double running = 1.0;
    // Going from the largest p down lets the running minimum keep q from falling as p grows. For p
    // of 0.01, 0.03 and 0.04 the raw values are 0.03, 0.045 and 0.04, so the middle one becomes
    // 0.04.
    for (std::size_t rank = p.size(); rank-- > 0;) {
        running = std::min(running, p[order[rank]] * static_cast<double>(p.size()) / static_cast<double>(rank + 1));
        q[order[rank]] = running;
    }
    return q;
}

// Under ThreadSanitizer and AddressSanitizer the scans of these tests take
// minutes; what they check is statistics, which the other builds check.
constexpr bool kTooSlowHere =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Nothing is planted, so each of the 44850 pairs of 300 genes is a null case and about 5% should
// fall at or below 0.05. Fisher's share is printed for comparison, not checked.
TEST(TreeNullCalibration, IndependentGenesGiveUniformPValues) {
    if (kTooSlowHere) GTEST_SKIP() << "statistical test, too slow under a sanitizer";
    for (const std::uint64_t seed : {11, 13}) {
        Simulation sim;
        sim.seed = seed;
        const SimulatedRun run = simulate_and_test(sim);
        const double tree_share = share_at_most(run.p_tree, 0.05);
        const double fisher_share = share_at_most(run.p_fisher, 0.05);
        std::printf("tree of %d leaves, %zu pairs: share with p <= 0.05 by the tree null %.4f, by Fisher's test %.4f "
                    "(%.2f times the 0.05 expected)\n",
                    sim.leaves, run.p_tree.size(), tree_share, fisher_share, fisher_share / 0.05);
        EXPECT_GE(tree_share, 0.04);
        EXPECT_LE(tree_share, 0.06);
        // Quartiles of the pairs' mean prevalence.
        std::vector<double> sorted = run.pair_prevalence;
        std::sort(sorted.begin(), sorted.end());
        for (int q = 0; q < 4; ++q) {
            const double low = sorted[sorted.size() * q / 4];
            // Intervals are closed below and open above, so ties at a cut go to the upper
            // quartile. Prevalence is at most 1, and the bound of 2.0 keeps the highest pairs in
            // the last one.
            const double high = q == 3 ? 2.0 : sorted[sorted.size() * (q + 1) / 4];
            std::vector<double> in;
            for (std::size_t k = 0; k < run.p_tree.size(); ++k)
                if (run.pair_prevalence[k] >= low && run.pair_prevalence[k] < high) in.push_back(run.p_tree[k]);
            const double share = share_at_most(in, 0.05);
            std::printf("  prevalence quartile %d (%zu pairs): %.4f\n", q + 1, in.size(), share);
            // Were ties to leave a quartile empty, its share would be NaN and this check would
            // fail.
            EXPECT_LE(share, 0.075) << "quartile " << q + 1;
        }
    }
}

// Rows 0 to 159 are ordinary genes and rows 160 to 199 form the 20 planted pairs, sought among all
// 19900 pairs. False finds are printed but not bounded.
TEST(TreeNullPower, CoevolvingPairsAreFound) {
    if (kTooSlowHere) GTEST_SKIP() << "statistical test, too slow under a sanitizer";
    Simulation sim;
    sim.genes = 200;
    sim.planted_pairs = 20;
    sim.planted_noise = 0.05;
    sim.null_genes = 20000;
    // Null scores from 0.05 up only; p 1 below, which can only lose power.
    sim.score_floor = 0.05;
    sim.seed = 17;
    SimulatedRun run = simulate_and_test(sim);
    for (double& p : run.p_tree)
        if (std::isnan(p)) p = 1;
    // Pairs without a null score were set to 1 and not removed, so the correction still counts
    // every pair tested.
    const std::vector<double> q = bh_q_values(run.p_tree);
    int found = 0, planted = 0, false_found = 0;
    for (std::size_t k = 0; k < q.size(); ++k) {
        if (run.planted[k]) {
            ++planted;
            found += q[k] <= 0.05;
        } else {
            false_found += q[k] <= 0.05;
        }
    }
    std::printf("planted pairs found at q <= 0.05: %d of %d; other pairs there: %d of %zu\n", found, planted,
                false_found, q.size() - static_cast<std::size_t>(planted));
    // Guards the next check, which would pass with 0 of 0 if no pair had been marked as planted.
    EXPECT_EQ(planted, sim.planted_pairs);
    // At least 16 of the 20 must be found.
    EXPECT_GE(found, 0.8 * planted);
}

}  // namespace
}  // namespace orvandel::testing
