// Every fast path of the scan against the straightforward one.
#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>

#include "output/gzip_member.h"
#include "output/output_messages.h"
#include "scan_capture.h"
#include "scoring/pair_scan.h"
#include "scoring/weight_kernel.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::CapturedScan;
using testing::ScoredTable;

ScoredTable score_table(const std::string& content) {
    return ScoredTable(testing::load_table_text(content));
}

CapturedScan run_reference(const ScoredTable& s, double threshold) {
    return testing::capture_scan(s, threshold, nullptr);
}

CapturedScan run_engine(const ScoredTable& s, double threshold, const ScanSettings& settings) {
    return testing::capture_scan(s, threshold, &settings);
}

void expect_same(const CapturedScan& expected, const CapturedScan& got) {
    ASSERT_FALSE(got.status) << got.status->message;
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.console, expected.console);
    EXPECT_EQ(got.tally.pairs_done, expected.tally.pairs_done);
    EXPECT_EQ(got.tally.pairs_below, expected.tally.pairs_below);
    EXPECT_EQ(got.tally.pairs_above, expected.tally.pairs_above);
}

// Some exact scores of the table, to be used as thresholds: ties decide.
std::vector<double> tie_thresholds(const ScoredTable& s, std::mt19937_64& random) {
    const std::string all = run_reference(s, -std::numeric_limits<double>::infinity()).result;
    std::vector<double> scores;
    std::size_t pos = 0;
    while ((pos = all.find('\n', pos)) != std::string::npos) {
        const std::size_t tab = all.rfind('\t', pos);
        scores.push_back(std::strtod(all.c_str() + tab + 1, nullptr));
        ++pos;
    }
    std::vector<double> picked;
    for (int k = 0; k < 3 && !scores.empty(); ++k) picked.push_back(scores[random() % scores.size()]);
    return picked;
}

// Every kernel of the table that this CPU runs, forced.
std::vector<KernelChoice> kernels() {
    std::vector<KernelChoice> list;
    for (const KernelEntry& entry : kernel_table())
        if (entry.available()) list.push_back({&entry});
    return list;
}

TEST(ScanEngine, KernelsAgreeForEveryTailLength) {
    std::mt19937_64 random(11);
    // Every short length, and the lengths around the kernels' 31-step
    // counter folds (31 x 4 and 31 x 8 words).
    std::vector<int> lengths;
    for (int words = 1; words <= 70; ++words) lengths.push_back(words);
    for (const int words : {123, 124, 125, 128, 247, 248, 249, 256, 300}) lengths.push_back(words);
    for (const int words : lengths) {
        std::vector<std::uint64_t> planes(static_cast<std::size_t>(words) * 40), other(words);
        for (auto& w : planes) w = random();
        for (auto& w : other) w = random();
        for (int plane_count = 0; plane_count <= 40; ++plane_count) {
            // Recompute by hand.
            std::int64_t expected = 0;
            for (int b = 0; b < plane_count; ++b)
                for (int w = 0; w < words; ++w)
                    expected += static_cast<std::int64_t>(__builtin_popcountll(planes[b * words + w] & other[w])) << b;
            for (const KernelChoice choice : kernels())
                EXPECT_EQ(select_kernel(choice).weighted_and_count(planes.data(), plane_count, other.data(), words),
                          expected)
                    << select_kernel(choice).name << " words " << words;
        }
    }
}

// The batch entry point, as the scan calls it: runs of consecutive
// partners, partners anywhere in the table (its last row included,
// repeats, any order), batches that end in
// every partial group of eight, plane sets that start past the first plane
// (the coarse pass's heavy planes), and rows long enough to be counted in
// several runs.
TEST(ScanEngine, KernelBatchesAgreeForEveryLengthAndStart) {
    std::mt19937_64 random(19);
    std::vector<int> lengths;
    for (int words = 1; words <= 70; ++words) lengths.push_back(words);
    for (const int words : {72, 73, 80, 81, 96, 97, 128, 129, 157, 168, 169, 256, 257, 512, 513}) lengths.push_back(words);
    const int kMaxPlanes = 40;
    const std::int64_t rows = 23;
    for (const int words : lengths) {
        std::vector<std::uint64_t> planes(static_cast<std::size_t>(words) * kMaxPlanes);
        std::vector<std::uint64_t> table(static_cast<std::size_t>(rows * words));
        for (auto& w : planes) w = random();
        for (auto& w : table) w = random();
        // A run of consecutive rows first, as the scan asks for most
        // (up to the table's last row when the start falls so), then
        // rows anywhere.
        std::vector<std::int64_t> partners;
        const auto run_start = static_cast<std::int64_t>(random() % (rows - 16));
        for (int k = 0; k < 17; ++k) partners.push_back(run_start + k);
        for (int k = 0; k < 19; ++k) partners.push_back(static_cast<std::int64_t>(random() % rows));
        partners.push_back(rows - 1);
        partners.push_back(partners.front());
        ASSERT_EQ(partners.size(), 38u);  // the last batch below takes them all
        for (const int first_plane : {0, 3}) {
            for (const int plane_count : {0, 1, 2, 5, 8, 11, 12, 14, 20, 32, 33, 37}) {
                const std::uint64_t* row_planes = planes.data() + first_plane * words;
                std::vector<std::int64_t> expected;
                for (const std::int64_t j : partners) {
                    std::int64_t sum = 0;
                    for (int b = 0; b < plane_count; ++b)
                        for (int w = 0; w < words; ++w)
                            sum += static_cast<std::int64_t>(
                                       __builtin_popcountll(row_planes[b * words + w] & table[j * words + w]))
                                   << b;
                    expected.push_back(sum);
                }
                for (const KernelChoice choice : kernels()) {
                    const WeightKernel kernel = select_kernel(choice);
                    // Batches from the start: every partial group, the whole
                    // run and one past it, and all of them.
                    for (const std::size_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 38}) {
                        std::vector<std::int64_t> out(count + 1, -7);
                        kernel.weighted_and_counts(row_planes, plane_count, table.data(), words, partners.data(),
                                                   static_cast<std::int64_t>(count), out.data());
                        EXPECT_EQ(std::vector<std::int64_t>(out.begin(), out.begin() + static_cast<long>(count)),
                                  std::vector<std::int64_t>(expected.begin(), expected.begin() + static_cast<long>(count)))
                            << kernel.name << " words " << words << " planes " << first_plane << "+" << plane_count
                            << " batch " << count;
                        EXPECT_EQ(out[count], -7) << kernel.name << " wrote past the batch";
                    }
                }
            }
        }
    }
}

TEST(ScanEngine, MatchesTheReferenceForFeatureCountsOneTo200) {
    std::mt19937_64 random(2024);
    for (int features = 1; features <= 200; ++features) {
        testing::RandomTableShape shape;
        shape.features = features;
        shape.vectors = 2 + static_cast<int>(random() % 30);
        shape.odd_row_rate = features % 3 == 0 ? 0.3 : 0.0;
        const ScoredTable s = score_table(testing::random_table(shape, random));
        std::vector<double> thresholds = {0.3, 0.0, -1.0, 0.05};
        for (const double t : tie_thresholds(s, random)) thresholds.push_back(t);
        // One thread or three, in turn over thresholds and kernels: each
        // kernel still meets both at every feature count, and so does each
        // threshold (the threads split the pairs; the kernels score them).
        const std::vector<KernelChoice> choices = kernels();
        for (std::size_t t_index = 0; t_index < thresholds.size(); ++t_index) {
            const double t = thresholds[t_index];
            const CapturedScan expected = run_reference(s, t);
            for (std::size_t k_index = 0; k_index < choices.size(); ++k_index) {
                const int threads = (t_index + k_index) % 2 == 0 ? 1 : 3;
                SCOPED_TRACE("features " + std::to_string(features) + " threshold " + std::to_string(t) +
                             " kernel " + std::to_string(k_index) + " threads " + std::to_string(threads));
                ScanSettings settings;
                settings.kernel = choices[k_index];
                settings.threads = threads;
                settings.pairs_per_block = 1 + static_cast<std::int64_t>(random() % 40);
                expect_same(expected, run_engine(s, t, settings));
            }
        }
    }
}

TEST(ScanEngine, MatchesTheReferenceForEveryKindOfThreshold) {
    std::mt19937_64 random(5);
    testing::RandomTableShape shape;
    shape.vectors = 95;  // progress lines at rows 10 to 90
    shape.features = 150;
    shape.odd_row_rate = 0.1;
    const ScoredTable s = score_table(testing::random_table(shape, random));
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> thresholds = {std::nan(""), inf, -inf, -1e-17, 1e-17, 1e-9, 2e-9, 0.0,
                                      0.3, 0.9, 1.0, 2.0, -0.5};
    for (const double t : tie_thresholds(s, random)) thresholds.push_back(t);
    for (const double t : thresholds) {
        const CapturedScan expected = run_reference(s, t);
        for (const int threads : {1, 2, 3, 16}) {
            SCOPED_TRACE("threshold " + std::to_string(t) + " threads " + std::to_string(threads));
            ScanSettings settings;
            settings.threads = threads;
            settings.pairs_per_block = 97;
            expect_same(expected, run_engine(s, t, settings));
        }
    }
}

// A shard asks for a run of first rows, on or off the block grid; rows
// past either end of the table are none.
TEST(ScanEngine, RowRangesMatchTheReference) {
    std::mt19937_64 random(77);
    testing::RandomTableShape shape;
    shape.vectors = 60;
    shape.features = 80;
    shape.odd_row_rate = 0.1;
    const ScoredTable s = score_table(testing::random_table(shape, random));
    const std::vector<RowRange> ranges = {{0, INT64_MAX}, {5, 17}, {17, 17}, {30, 5}, {-3, 4},
                                          {58, 100}, {59, 60}, {0, 1}, {10, 59}};
    for (const RowRange& rows : ranges) {
        ScanRequest request;
        request.first_rows = rows;
        const CapturedScan expected = testing::capture_scan(s, 0.1, nullptr, false, nullptr, request);
        for (const int threads : {1, 3}) {
            for (const std::int64_t pairs_per_block : {0, 7}) {
                SCOPED_TRACE("rows " + std::to_string(rows.begin) + ".." + std::to_string(rows.end) + " threads " +
                             std::to_string(threads) + " block " + std::to_string(pairs_per_block));
                ScanSettings settings;
                settings.threads = threads;
                settings.pairs_per_block = pairs_per_block;
                expect_same(expected, testing::capture_scan(s, 0.1, &settings, false, nullptr, request));
            }
        }
    }
}

// Where the bounds leave no pair to score, the scan makes one block of its
// rows: the progress lines and the (empty or compressed empty) result must
// still be those of the grid's blocks, for whole tables and shards.
TEST(ScanEngine, NothingToScoreKeepsTheResultAndProgress) {
    std::mt19937_64 random(78);
    testing::RandomTableShape shape;
    shape.vectors = 95;
    shape.features = 80;  // every row pure, so the bounds apply to every pair
    const ScoredTable s = score_table(testing::random_table(shape, random));
    const std::vector<RowRange> ranges = {{0, INT64_MAX}, {5, 17}, {17, 17}, {58, 100}};
    for (const double threshold : {std::numeric_limits<double>::infinity(), 1.5}) {
        for (const RowRange& rows : ranges) {
            ScanRequest request;
            request.first_rows = rows;
            for (const bool gzip : {false, true}) {
                if (gzip && !gzip_output_available()) continue;
                const CapturedScan expected = testing::capture_scan(s, threshold, nullptr, gzip, nullptr, request);
                for (const int threads : {1, 3}) {
                    for (const std::int64_t pairs_per_block : {0, 7}) {
                        SCOPED_TRACE("threshold " + std::to_string(threshold) + " rows " + std::to_string(rows.begin) +
                                     ".." + std::to_string(rows.end) + " gzip " + std::to_string(gzip) + " threads " +
                                     std::to_string(threads) + " block " + std::to_string(pairs_per_block));
                        ScanSettings settings;
                        settings.threads = threads;
                        settings.pairs_per_block = pairs_per_block;
                        expect_same(expected, testing::capture_scan(s, threshold, &settings, gzip, nullptr, request));
                    }
                }
            }
        }
    }
}

// Many features that a single gene has weigh total_ones each, which takes
// the total weight past 2^31: the sums and products must stay exact (the
// 128-bit bound path, 64-bit sums). Few genes keep the scans short: the
// total comes from the rare features, and each gene's sums only grow.
TEST(ScanEngine, TotalWeightsBeyond32BitsStayExact) {
    std::mt19937_64 random(31);
    const int genes = 30, common = 100, rare = 47000;
    std::string table = "gene";
    for (int c = 0; c < common + rare; ++c) table += "\tf";
    std::vector<int> owner(rare);
    for (int& gene : owner) gene = static_cast<int>(random() % genes);
    for (int g = 0; g < genes; ++g) {
        table += "\ng" + std::to_string(g);
        const double density = 0.2 + 0.6 * (g % 5) / 4.0;
        for (int c = 0; c < common; ++c) table += std::uniform_real_distribution<double>(0, 1)(random) < density ? "\t1" : "\t0";
        for (int c = 0; c < rare; ++c) table += owner[c] == g ? "\t1" : "\t0";
    }
    const ScoredTable s = score_table(table + "\n");
    ASSERT_GT(s.weights.total_weight, std::uint64_t{1} << 31);
    for (const double t : {0.3, 0.02, -1.0}) {
        SCOPED_TRACE(t);
        const CapturedScan expected = run_reference(s, t);
        ScanSettings settings;
        settings.threads = 4;
        expect_same(expected, run_engine(s, t, settings));
    }
}

TEST(ScanEngine, IdenticalRowsAndComplementsScoreTheirEntropy) {
    const ScoredTable s = score_table("c\ta\tb\tc\td\nx\t1\t1\t0\t0\ny\t1\t1\t0\t0\nz\t0\t0\t1\t1\n");
    const CapturedScan run = run_engine(s, -1.0, ScanSettings{});
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.10f", s.entropy[0]);
    EXPECT_EQ(run.result, "x\ty\t" + std::string(expected) + "\nx\tz\t" + expected + "\ny\tz\t" + expected + "\n");
}

TEST(ScanEngine, StreamsLargeBlockTextInOrder) {
    // A tiny text limit cuts every block into many pieces, passed on while
    // the scan goes on; a tiny budget of held text makes the threads ahead
    // of the writer wait on it, and the block being written wait on its
    // own pieces. The bytes must not change.
    std::mt19937_64 random(9);
    testing::RandomTableShape shape;
    shape.vectors = 120;
    shape.features = 70;
    const ScoredTable s = score_table(testing::random_table(shape, random));
    const CapturedScan expected = run_reference(s, -1.0);
    struct Case {
        std::size_t text_limit, held_bytes;
    };
    for (const Case c : {Case{64, 0}, Case{64, 1}, Case{4096, 1}, Case{64, 20000}, Case{1 << 20, 1}}) {
        for (const int threads : {1, 4, 9}) {
            SCOPED_TRACE("limit " + std::to_string(c.text_limit) + " held " + std::to_string(c.held_bytes) +
                         " threads " + std::to_string(threads));
            ScanSettings settings;
            settings.threads = threads;
            settings.pairs_per_block = 50;
            settings.block_text_limit = c.text_limit;
            settings.held_text_bytes = c.held_bytes;
            expect_same(expected, run_engine(s, -1.0, settings));
        }
    }
}

TEST(ScanEngine, StopsOnAFailingResultStream) {
    // Enough output to pass the writer's buffer, so the scan itself sees
    // the failure rather than the final flush.
    std::mt19937_64 random(3);
    testing::RandomTableShape shape;
    shape.vectors = 400;
    const ScoredTable s = score_table(testing::random_table(shape, random));
    // Threads waiting on the budget of held text must stop too.
    for (const std::size_t held : {std::size_t{0}, std::size_t{1}}) {
        for (const int threads : {1, 4}) {
            ByteWriter result(-2, false);  // a descriptor that fails every write
            ScanSettings settings;
            settings.threads = threads;
            settings.pairs_per_block = 30;
            settings.block_text_limit = 16;
            settings.held_text_bytes = held;
            const CapturedScan run = testing::capture_scan(s, -1.0, &settings, false, &result);
            ASSERT_TRUE(run.status);
            EXPECT_EQ(run.status->message, result_write_failure(EBADF).message);
        }
    }
}

}  // namespace
}  // namespace orvandel
