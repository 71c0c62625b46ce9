/*
 * Checks the scoring chain step by step, from a small text table to the printed pair scores. A
 * table is parsed into a matrix, its features get weights, each row's present weight is summed
 * from them, and the entropies follow from those sums. Small tables are compared with numbers
 * worked by hand, and larger ones with a plainer computation of the same value, such as one row
 * counted alone or one thread instead of several. The pair tests run the whole chain through the
 * capture helper and compare the result text.
 */
#include <cstdio>
#include <random>
#include <gtest/gtest.h>

#include "scoring/entropy_table.h"
#include "scan_capture.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"
#include "test_support.h"

namespace orvandel {
namespace {

// Ten decimals is also how the result lines print a score, so a value formatted here can be
// compared with them as text.
std::string ten_decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", value);
    return text;
}

// A feature's weight is the table's count of ones divided by the feature's own: 10 / 3 = 3, 10 / 2
// = 5, 10 / 1 = 10. The weights add up to 3 + 5 + 5 + 10 + 5 = 28. The last check sums the weights
// of the features each row has.
TEST(FeatureWeights, FollowTheWorkedExample) {
    const ProfileMatrix m = testing::load_table_text(testing::kExample);
    EXPECT_EQ(m.feature_ones, (std::vector<std::int64_t>{3, 2, 2, 1, 2}));
    EXPECT_EQ(m.total_ones, 10);
    const FeatureWeights weights = compute_feature_weights(m);
    EXPECT_EQ(weights.feature_weight, (std::vector<std::int64_t>{3, 5, 5, 10, 5}));
    EXPECT_EQ(weights.total_weight, 28u);
    EXPECT_EQ(compute_present_weights(m, make_weight_planes(weights, m.words_per_row), select_kernel({})),
              (std::vector<std::int64_t>{13, 8, 15, 13}));
}

TEST(FeatureWeights, TruncateAndDropFeaturesNoVectorHas) {
    // total_ones 7; feature a has 2 ones (7 / 2 = 3), b has 5, c has none.
    const ProfileMatrix m = testing::load_table_text(
        "c\ta\tb\tc\nr1\t1\t1\t0\nr2\t1\t1\t0\nr3\t0\t1\t0\nr4\t0\t1\t0\nr5\t0\t1\t0\n");
    const FeatureWeights weights = compute_feature_weights(m);
    // b gives 7 / 5 = 1, and c, with no ones to divide by, gets weight 0 and adds nothing to the
    // total of 3 + 1.
    EXPECT_EQ(weights.feature_weight, (std::vector<std::int64_t>{3, 1, 0}));
    EXPECT_EQ(weights.total_weight, 4u);
}

TEST(VectorEntropy, MatchesTheWorkedExampleAndItsEdges) {
    const ProfileMatrix m = testing::load_table_text(testing::kExample);
    const FeatureWeights example_weights = compute_feature_weights(m);
    const std::vector<double> h = compute_vector_entropy(compute_row_weights(m, example_weights), example_weights);
    // The first row has weight 13 of 28 present and the second 8 of 28, so these are the two-way
    // entropies of 13/28 and 8/28.
    EXPECT_EQ(ten_decimals(h[0]), "0.9963165196");
    EXPECT_EQ(ten_decimals(h[1]), "0.8631205686");

    // All features of non-zero weight present, or none: entropy 0.
    const ProfileMatrix edge = testing::load_table_text("c\ta\tb\tz\nall\t1\t1\t0\nnone\t0\t0\t0\nhalf\t0.5\t1\t0\n");
    // Column z has no ones and so no weight, which is why the row "all" counts as complete despite
    // its 0 there. For the row "half" the total splits into a's weight and b's weight.
    const FeatureWeights weights = compute_feature_weights(edge);
    const std::vector<double> e = compute_vector_entropy(compute_row_weights(edge, weights), weights);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], 0.0);
    // 0.5 counts on the absent side of the row's own entropy.
    EXPECT_EQ(e[2], vector_entropy_from_sums(weights.feature_weight[0], weights.feature_weight[1],
                                             weights.total_weight));
}

// Rows are summed in pieces on the threads: every piece's rows, the last
// one short, as one row counted alone gives them.
TEST(RowWeights, AreEveryRowsOwnOnAnyNumberOfThreads) {
    testing::RandomTableShape shape;
    shape.vectors = 9001;  // two whole pieces and a short one
    shape.features = 70;
    shape.odd_row_rate = 0.05;
    std::mt19937_64 random(41);
    const ProfileMatrix m = testing::load_table_text(testing::random_table(shape, random));
    const FeatureWeights weights = compute_feature_weights(m);
    const RowWeights alone = compute_row_weights(m, weights);
    // The rows counted one by one use the planes that the single-threaded call built, so this
    // checks the summing and not the weights.
    const WeightKernel kernel = select_kernel({}, m.words_per_row);
    for (std::int64_t r = 0; r < m.vector_count; ++r)
        ASSERT_EQ(alone.present_weight[r], weighted_bit_count(m.present_row(r), alone.planes, kernel)) << "row " << r;
    const std::vector<double> entropy = compute_vector_entropy(alone, weights);
    for (const int threads : {2, 3, 16}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const RowWeights rows = compute_row_weights(m, weights, {}, threads);
        // Both comparisons are exact, doubles included: the number of threads must not change even
        // the last bit. Sixteen threads are more than there are pieces to hand out.
        EXPECT_EQ(rows.present_weight, alone.present_weight);
        EXPECT_EQ(compute_vector_entropy(rows, weights, threads), entropy);
    }
}

TEST(EntropyTerm, IsTheProductOverLnTwoAndTheTableGivesTheSameBits) {
    // Exact equality pins the order of the operations too, since dividing before multiplying could
    // round differently.
    for (const double p : {1e-300, 0.001, 0.25, 1.0 / 3.0, 0.5, 0.999999, 1.0})
        EXPECT_EQ(entropy_term(p), std::log(p) * p / std::log(2.0)) << p;
    for (const std::uint64_t total : {1ull, 28ull, 1000003ull, (1ull << 40) + 7}) {
        const EntropyTermTable table(total);
        for (std::int64_t s : {std::int64_t{0}, std::int64_t{1}, std::int64_t(total / 3), std::int64_t(total),
                               std::int64_t(total + 5)}) {
            // Zero needs its own branch because log(0) * 0 is NaN, while the term has to be 0. A
            // sum of total + 5 makes a fraction above 1 and must still follow the formula.
            const double expected = s == 0 ? 0.0 : entropy_term(static_cast<double>(s) / static_cast<double>(total));
            EXPECT_EQ(table.term(s), expected);
            EXPECT_EQ(table.term(s), expected) << "the remembered value";
        }
    }
}

// Four rows make 4 * 3 / 2 = 6 pairs, and a threshold of -1 keeps them all. A null settings
// pointer selects the reference scan, so both scans must give the same text.
TEST(PairScan, ScoresTheWorkedExample) {
    const testing::ScoredTable table(testing::load_table_text(testing::kExample));
    const ScanSettings settings;
    for (const bool reference : {true, false}) {
        const testing::CapturedScan run = testing::capture_scan(table, -1.0, reference ? nullptr : &settings);
        EXPECT_EQ(run.result, testing::kAllPairs);
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(run.tally.pairs_done, 6);
        EXPECT_EQ(run.tally.pairs_above, 6);
    }
}

TEST(PairScan, OddValuesFallInNoCellOfThePairTable) {
    // Row b's 0.5 and nan are in no cell; its 1 meets row a's 1.
    const testing::ScoredTable table(testing::load_table_text("c\tx\ty\tz\tw\na\t1\t0\t1\t0\nb\t0.5\tnan\t1\t0\n"));
    // Column w has no 1 in either row, so its weight, and with it s00, is 0. The weight of x stays
    // in the total but enters none of the four sums.
    PairSums sums;
    sums.s11 = table.weights.feature_weight[2];
    sums.s00 = table.weights.feature_weight[3];
    const double expected =
        wmi_from_sums(sums, static_cast<double>(table.weights.total_weight), table.entropy[0], table.entropy[1]);
    const ScanSettings settings;
    // The threshold lies far below the score, so the pair is written even if its score is
    // negative.
    EXPECT_EQ(testing::capture_scan(table, -1e9, &settings).result, "a\tb\t" + ten_decimals(expected) + "\n");
}

}  // namespace
}  // namespace orvandel
