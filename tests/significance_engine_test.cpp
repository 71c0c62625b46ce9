// The p-value counting pass and the marks the scan gives written pairs,
// against one pair at a time: each visited pair's table counted cell by
// cell and tested alone. (The tests themselves are checked against scipy
// and statsmodels in significance_test.py.)
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "scan_capture.h"
#include "scoring/pair_details.h"
#include "significance/false_discovery.h"
#include "significance/fisher_exact.h"
#include "significance/fisher_null.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::RecordCapture;
using testing::ScoredTable;

const double kInf = std::numeric_limits<double>::infinity();

class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// Equal to rounding, or both below the smallest normal double.
void expect_same_p(double got, double expected, const std::string& what) {
    if (expected < 1e-300) {
        EXPECT_LT(got, 1e-290) << what;
        return;
    }
    EXPECT_NEAR(got, expected, 1e-11 * expected) << what;
}

ScanRequest random_request(std::int64_t n, std::mt19937_64& random) {
    ScanRequest request;
    if (random() % 2) {
        request.takes_part.resize(static_cast<std::size_t>(n));
        for (auto& flag : request.takes_part) flag = random() % 4 != 0;
    }
    if (random() % 3 == 0) {
        request.listed.resize(static_cast<std::size_t>(n));
        for (auto& flag : request.listed) flag = random() % 5 == 0;
    }
    return request;
}

TEST(FisherCounts, EveryVisitedPairOnceWithItsOwnPValue) {
    std::mt19937_64 random(1515);
    for (int round = 0; round < 40; ++round) {
        // Rows that repeat a profile, rows with cells neither 0 nor 1.
        const testing::StateTable t = testing::random_state_table(2 + static_cast<int>(random() % 50),
                                                                  1 + static_cast<int>(random() % 130), random);
        const ScoredTable s(testing::load_table_text(t.text));
        const std::int64_t n = s.matrix.vector_count;
        const ScanRequest request = random_request(n, random);
        const LogFactorials logs(s.matrix.feature_count);
        std::vector<double> expected;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = i + 1; j < n; ++j) {
                if (!request_visits(request, i, j)) continue;
                const PairCellCounts cells = count_pair_cells(s.matrix, i, j);
                expected.push_back(
                    fisher_two_sided_p(CountTable{cells.both, cells.only_first, cells.only_second, cells.neither}, logs));
            }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(static_cast<std::int64_t>(expected.size()), count_requested_pairs(request, n));
        for (const KernelEntry& kernel : kernel_table()) {
            if (!kernel.available()) continue;
            for (const int threads : {1, 4}) {
                SCOPED_TRACE("round " + std::to_string(round) + " kernel " + kernel.name + " threads " +
                             std::to_string(threads));
                const FisherNull null(s.matrix, KernelChoice{&kernel});
                std::vector<PValueCount> counts;
                ASSERT_FALSE(null.count_p_values(s.input(0.0), request, threads, counts));
                std::vector<double> got;
                for (const PValueCount& entry : counts) got.insert(got.end(), entry.pairs, entry.p);
                std::sort(got.begin(), got.end());
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t k = 0; k < got.size(); ++k) expect_same_p(got[k], expected[k], std::to_string(k));
            }
        }
    }
}

// Rows with few 1s or few 0s are counted from the partners' columns
// where the kernel can, 512 partners at a time, and the others a row at
// a time; a partner class that mirrors another (b 1s against n - b)
// counts in that one's slots. Every kernel, on any thread count, gives
// the same entries, and they hold each pair's own p-value. Tables of a
// thousand rows and more, so that the partners cross windows of 512;
// rows of each density, from no 1 to no 0, some repeated, and feature
// counts on both sides of a word.
TEST(FisherCounts, EveryKernelCountsTheSameEntries) {
    std::mt19937_64 random(1520);
    for (const auto& [rows, features] : std::vector<std::pair<int, int>>{{1100, 70}, {1300, 64}, {700, 200}}) {
        std::string text = "gene";
        for (int f = 0; f < features; ++f) text += "\tg" + std::to_string(f);
        text += '\n';
        std::vector<std::string> profiles;
        for (int r = 0; r < rows; ++r) {
            std::string cells;
            if (!profiles.empty() && random() % 5 == 0) {
                cells = profiles[random() % profiles.size()];
            } else {
                const double share_of_ones[] = {0.0, 0.01, 0.05, 0.2, 0.5, 0.8, 0.95, 0.99, 1.0};
                const double share = share_of_ones[random() % 9];
                for (int f = 0; f < features; ++f)
                    cells += std::string("\t") + (std::generate_canonical<double, 64>(random) < share ? '1' : '0');
                profiles.push_back(cells);
            }
            text += "r" + std::to_string(r) + cells + '\n';
        }
        const ScoredTable s(testing::load_table_text(text));
        const auto entries_of = [&](const KernelEntry& kernel, int threads) {
            const FisherNull null(s.matrix, KernelChoice{&kernel});
            std::vector<PValueCount> counts;
            EXPECT_FALSE(null.count_p_values(s.input(0.0), ScanRequest{}, threads, counts));
            std::vector<std::pair<double, std::uint64_t>> entries;
            for (const PValueCount& entry : counts) entries.push_back({entry.p, entry.pairs});
            std::sort(entries.begin(), entries.end());
            return entries;
        };
        const auto expected = entries_of(kernel_table()[0], 1);
        std::vector<double> got, each_pair;
        for (const auto& [p, pairs] : expected) got.insert(got.end(), pairs, p);
        const LogFactorials logs(s.matrix.feature_count);
        for (std::int64_t i = 0; i < rows; ++i)
            for (std::int64_t j = i + 1; j < rows; ++j) {
                const PairCellCounts cells = count_pair_cells(s.matrix, i, j);
                each_pair.push_back(
                    fisher_two_sided_p(CountTable{cells.both, cells.only_first, cells.only_second, cells.neither}, logs));
            }
        std::sort(got.begin(), got.end());
        std::sort(each_pair.begin(), each_pair.end());
        ASSERT_EQ(got.size(), each_pair.size());
        for (std::size_t k = 0; k < got.size(); ++k)
            if (std::abs(got[k] - each_pair[k]) > 1e-11 * each_pair[k]) {
                expect_same_p(got[k], each_pair[k], std::to_string(k));
                break;
            }
        for (const KernelEntry& kernel : kernel_table()) {
            if (!kernel.available()) continue;
            for (const int threads : {1, 3, 8}) {
                SCOPED_TRACE(std::string(kernel.name) + " on " + std::to_string(threads) + " threads, " +
                             std::to_string(rows) + " x " + std::to_string(features));
                EXPECT_EQ(entries_of(kernel, threads), expected);
            }
        }
    }
}

TEST(FisherCounts, OneLawPerMarginAgreesWithEachTableAlone) {
    // Margins small and large, at half, and far enough from the law's
    // middle that the tails fall below the smallest double.
    const struct {
        std::int64_t total, first, second;
    } margins[] = {{1, 0, 0}, {2, 1, 1}, {9, 3, 4}, {40, 20, 20}, {41, 7, 20}, {300, 150, 150},
                   {2000, 37, 900}, {5000, 2500, 2500}, {5000, 1, 2500}};
    std::mt19937_64 random(93);
    for (const auto& m : margins) {
        const LogFactorials logs(m.total);
        const MarginPValues law(m.total, m.first, m.second, logs);
        // A law for a span of counts only, as the counting pass makes
        // them: the whole support, one count, spans at either end, across
        // the mode and at random.
        std::vector<std::pair<std::int64_t, std::int64_t>> spans{{0, m.first}, {0, 0}, {m.first, m.first}};
        const std::int64_t middle = m.first * m.second / std::max<std::int64_t>(m.total, 1);
        spans.push_back({middle, middle});
        spans.push_back({std::max<std::int64_t>(0, middle - 3), std::min(m.first, middle + 5)});
        for (int k = 0; k < 6; ++k) {
            const std::int64_t x = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(m.first + 1));
            const std::int64_t y = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(m.first + 1));
            spans.push_back({std::min(x, y), std::max(x, y)});
        }
        MarginPValues part;
        for (const auto& [least, most] : spans) {
            part.assign(m.total, m.first, m.second, least, most, logs);
            for (std::int64_t k = least; k <= most; ++k) {
                const double alone = fisher_two_sided_p(FisherKey{m.total, m.first, m.second, k}, logs);
                const std::string what = std::to_string(m.total) + " " + std::to_string(m.first) + " " +
                                         std::to_string(m.second) + " at " + std::to_string(k);
                if (least == 0 && most == m.first) expect_same_p(law.p_value(k), alone, what);
                expect_same_p(part.p_value(k), alone, what + " of " + std::to_string(least) + ".." + std::to_string(most));
                EXPECT_GE(alone, 0.0);
                EXPECT_LE(alone, 1.0);
            }
            // With a hint carried from count to count, up, down and at
            // random, the very same doubles.
            std::vector<std::int64_t> order;
            for (std::int64_t k = least; k <= most; ++k) order.push_back(k);
            for (std::int64_t k = most; k >= least; --k) order.push_back(k);
            for (int k = 0; k < 20; ++k)
                order.push_back(least + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(most - least + 1)));
            std::int64_t far_side = -2;
            for (const std::int64_t k : order) {
                const double hinted = part.p_value(k, far_side);
                EXPECT_EQ(hinted, part.p_value(k)) << m.total << " " << m.first << " " << m.second << " at " << k;
            }
        }
    }
}

TEST(FisherCounts, TablesThatShareAPValueShareAKey) {
    // A gene's states flipped, or the two genes swapped: the same test.
    const CountTable table{7, 2, 11, 30};
    const FisherKey key = fisher_key(table);
    for (const CountTable& same : {CountTable{2, 7, 30, 11}, CountTable{11, 30, 7, 2}, CountTable{7, 11, 2, 30},
                                   CountTable{30, 11, 2, 7}}) {
        const FisherKey other = fisher_key(same);
        EXPECT_EQ(std::tie(other.total, other.first_ones, other.second_ones, other.both),
                  std::tie(key.total, key.first_ones, key.second_ones, key.both));
    }
    EXPECT_LE(key.first_ones, key.second_ones);
    EXPECT_LE(2 * key.second_ones, key.total);
    // A margin of exactly half flips onto itself.
    const FisherKey half = fisher_key({3, 2, 1, 4});
    for (const CountTable& same : {CountTable{1, 4, 3, 2}, CountTable{2, 3, 4, 1}, CountTable{3, 1, 2, 4}}) {
        const FisherKey other = fisher_key(same);
        EXPECT_EQ(std::tie(other.total, other.first_ones, other.second_ones, other.both),
                  std::tie(half.total, half.first_ones, half.second_ones, half.both));
    }
}

TEST(FalseDiscovery, QValuesLookedUpByTheNearestCountedPValue) {
    const FalseDiscoveryRates rates({{0.5, 3}, {0.01, 1}, {0.02, 2}, {0.01, 1}, {1.0, 4}, {0.3, 0}});
    EXPECT_EQ(rates.tested(), 11u);
    EXPECT_EQ(rates.distinct(), 4u);
    const double q = rates.q_value(0.01);
    EXPECT_EQ(rates.q_value(0.01 * (1 + 1e-15)), q);
    EXPECT_EQ(rates.q_value(0.01 * (1 - 1e-15)), q);
    EXPECT_EQ(rates.q_value(0.0199999999), rates.q_value(0.02));
    EXPECT_EQ(rates.q_value(2.0), 1.0);
    EXPECT_EQ(rates.pairs_at_most(0.0), 0u);
    EXPECT_EQ(rates.pairs_at_most(1.0), 11u);
    EXPECT_EQ(FalseDiscoveryRates().q_value(0.3), 1.0);
}

// Lookups of many values, counted or not, clustered within one bucket of
// top bits and spread over many, find the q-value of the nearest counted
// p-value by ratio, as a search of all of them does.
TEST(FalseDiscovery, LookupsFindTheNearestCountedPValueAmongMillions) {
    std::mt19937_64 random(5);
    std::set<double> values{0.0, 1.0, std::numeric_limits<double>::denorm_min(), 1e-300};
    for (int k = 0; k < 3000; ++k) values.insert(std::ldexp(std::generate_canonical<double, 64>(random), -static_cast<int>(random() % 60)));
    for (int k = 0; k < 300; ++k) values.insert(0.25 + 1e-12 * static_cast<double>(k));  // one bucket
    const std::vector<double> sorted(values.begin(), values.end());
    std::vector<PValueCount> counts;
    for (const double p : sorted) counts.push_back({p, 1 + random() % 3});
    std::vector<double> expected_q(sorted.size());
    {
        std::vector<std::uint64_t> rank(sorted.size());
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < sorted.size(); ++k) rank[k] = total += counts[k].pairs;
        double least = 1.0;
        for (std::size_t k = sorted.size(); k-- > 0;)
            expected_q[k] = least = std::min(least, sorted[k] / (static_cast<double>(rank[k]) / static_cast<double>(total)));
    }
    std::shuffle(counts.begin(), counts.end(), random);
    const FalseDiscoveryRates rates(counts, 4);
    std::vector<double> probes{-0.0, 0.0, 1.0, 0.5, 0.25, 1e-320, 1e-310};
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        probes.push_back(sorted[k]);
        probes.push_back(std::nextafter(sorted[k], 2.0));
        if (sorted[k] > 0) probes.push_back(std::nextafter(sorted[k], 0.0));
        if (k + 1 < sorted.size()) probes.push_back(sorted[k] + (sorted[k + 1] - sorted[k]) * 0.4);
    }
    for (const double p : probes) {
        if (p < 0 || p > 1) continue;
        std::size_t at = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), p) - sorted.begin());
        if (at == sorted.size() || (at > 0 && p / sorted[at - 1] < sorted[at] / p)) --at;
        EXPECT_EQ(rates.q_value(p), expected_q[at]) << p;
    }
}

// Enough entries that the sort, the merge of equal values and the
// q-values run in parallel ranges, in chunks of 64 entries so that every
// step crosses chunk edges: the step-up on the values one by one, for
// each thread count. Equal values are spread far apart and some count
// nothing, as the counting pass gives them. With a long band of values
// that count nothing, whole ranges of the merge are left without an
// entry.
TEST(FalseDiscovery, ParallelStepUpInChunksMatchesTheValuesOneByOne) {
  for (const bool band_of_nothing : {false, true}) {
    SCOPED_TRACE(band_of_nothing ? "with a band that counts nothing" : "without");
    std::mt19937_64 random(1517);
    std::vector<double> values;
    for (int k = 0; k < 40000; ++k) values.push_back(std::ldexp(std::generate_canonical<double, 64>(random), -static_cast<int>(random() % 40)));
    values.push_back(0.0);
    values.push_back(1.0);
    std::vector<PValueCount> counts;
    for (int k = 0; k < 300000; ++k) {
        // Mostly repeats of a few values, as tables share p-values.
        const double p = values[random() % 4 == 0 ? random() % values.size() : random() % 50];
        counts.push_back({p, random() % 7 == 0 ? 0 : 1 + random() % 5});
    }
    if (band_of_nothing)
        for (int k = 0; k < 60000; ++k) counts.push_back({0.75 + 1e-12 * static_cast<double>(k), 0});
    std::shuffle(counts.begin(), counts.end(), random);
    std::map<double, std::uint64_t> pairs_of;
    for (const PValueCount& entry : counts)
        if (entry.pairs > 0) pairs_of[entry.p] += entry.pairs;
    std::vector<double> sorted, expected_q;
    std::vector<std::uint64_t> rank;
    std::uint64_t total = 0;
    for (const auto& [p, pairs] : pairs_of) {
        sorted.push_back(p);
        rank.push_back(total += pairs);
    }
    expected_q.resize(sorted.size());
    double least = 1.0;
    for (std::size_t k = sorted.size(); k-- > 0;)
        expected_q[k] = least = std::min(least, sorted[k] / (static_cast<double>(rank[k]) / static_cast<double>(total)));
    // Each q-value kept, and one in 16.
    for (const auto& [threads, own_q_up_to] : std::vector<std::pair<int, std::size_t>>{{1, 0}, {3, 0}, {8, 0}, {3, 1 << 20}}) {
        PValueStore store(6);
        for (std::size_t k = 0; k < counts.size(); k += 1000)
            store.append(counts.data() + k, std::min<std::size_t>(1000, counts.size() - k));
        const FalseDiscoveryRates rates(std::move(store), threads, own_q_up_to);
        ASSERT_EQ(rates.tested(), total);
        ASSERT_EQ(rates.distinct(), sorted.size());
        for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(rates.q_value(sorted[k]), expected_q[k]) << k;
        for (const double q : {0.0, 1e-6, 0.01, 0.05, 0.3, 1.0}) {
            std::size_t passing = 0;
            while (passing < sorted.size() && expected_q[passing] <= q) ++passing;
            EXPECT_EQ(rates.pairs_at_most(q), passing == 0 ? 0 : rank[passing - 1]) << q;
            EXPECT_EQ(rates.largest_p_at_most(q), passing == 0 ? 0 : sorted[passing - 1]) << q;
        }
    }
  }
}

TEST(Significance, FastScanMarksWhatTheReferenceMarks) {
    std::mt19937_64 random(1516);
    for (int round = 0; round < 30; ++round) {
        const testing::StateTable t = testing::random_state_table(2 + static_cast<int>(random() % 40),
                                                                  1 + static_cast<int>(random() % 100), random);
        const ScoredTable s(testing::load_table_text(t.text));
        const std::int64_t n = s.matrix.vector_count;
        ScanRequest request = random_request(n, random);
        request.details = true;
        const FisherNull null(s.matrix, {});
        std::vector<PValueCount> counts;
        ASSERT_FALSE(null.count_p_values(s.input(0.0), request, 2, counts));
        PairSignificance marks;
        marks.null = &null;
        marks.rates = FalseDiscoveryRates(std::move(counts), 2);
        marks.keep_up_to(random() % 2 ? 1.0 : 0.3);
        request.significance = &marks;
        const double threshold = random() % 2 ? -kInf : 0.1;

        RecordCapture expected;
        NoProgress quiet;
        PairTally expected_tally;
        ASSERT_FALSE(scan_pairs_reference(s.input(threshold), request, expected, quiet, expected_tally));
        using Reuse = ScanSettings::ProfileReuse;
        for (const auto& [threads, reuse] : {std::pair{1, Reuse::never}, std::pair{4, Reuse::always}}) {
            SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads));
            ScanSettings settings;
            settings.threads = threads;
            settings.profile_reuse = reuse;
            RecordCapture got;
            PairTally tally;
            ASSERT_FALSE(scan_pairs(s.input(threshold), request, got, quiet, tally, settings));
            EXPECT_EQ(tally.pairs_written, expected_tally.pairs_written);
            ASSERT_EQ(got.records.size(), expected.records.size());
            for (std::size_t k = 0; k < got.records.size(); ++k) {
                const PairRecord& a = got.records[k];
                const PairRecord& b = expected.records[k];
                EXPECT_EQ(std::tie(a.row_a, a.row_b), std::tie(b.row_a, b.row_b));
                EXPECT_EQ(a.p_value, b.p_value);
                EXPECT_EQ(a.q_value, b.q_value);
                EXPECT_LE(a.q_value, marks.max_q);
            }
        }
    }
}

}  // namespace
}  // namespace orvandel
