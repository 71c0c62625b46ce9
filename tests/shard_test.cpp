// Shards of the pair space: the slices cover every pair once, in order,
// and the result files of shards 1..N, joined, are the bytes of one run
// (gzip members included), for any thread count.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <regex>

#include "run/run_settings.h"
#include "scoring/pair_slices.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::read_file;
using testing::run_program;
using testing::ScratchDir;
using testing::write_file;

TEST(ShardSlices, CoverEveryFirstRowOnceOnTheOneRunsBlocks) {
    for (const std::int64_t n : {0, 1, 2, 3, 10, 50, 200, 1000, 5000, 70000}) {
        // Each pair belongs to its lower row, so the last row starts none and there are n - 1
        // first rows. The clamp keeps n = 0 from asking for row -1.
        const std::int64_t total = pairs_before(std::max<std::int64_t>(n - 1, 0), n);
        // A default range asks for every first row, which makes this the block list of an
        // unsharded run.
        const std::vector<RowRange> one_run = cut_blocks({}, n, grid_pairs_per_block(n));
        std::int64_t largest_block = 0;
        for (const RowRange& block : one_run) largest_block = std::max(largest_block, pairs_in(block, n));
        for (const std::int64_t count : {1, 2, 3, 7, 13, 100}) {
            SCOPED_TRACE("n " + std::to_string(n) + " shards " + std::to_string(count));
            std::vector<RowRange> joined;
            std::int64_t next = 0;
            for (std::int64_t index = 1; index <= count; ++index) {
                const RowRange shard = shard_first_rows(n, index, count);
                // Each shard must begin where the one before ended, which rules out gaps and
                // overlaps at once. A shard may be empty: 10 rows have 9 first rows, so most of
                // 100 shards get none.
                ASSERT_EQ(shard.begin, next);
                ASSERT_LE(shard.begin, shard.end);
                next = shard.end;
                // Within one block of the ideal share at either end.
                EXPECT_LE(std::abs(pairs_in(shard, n) * count - total), 2 * largest_block * count);
                // The block size comes from n, not from the shard's own size; a size that followed
                // the shard would put its block edges off the shared grid.
                for (const RowRange& block : cut_blocks(shard, n, grid_pairs_per_block(n))) joined.push_back(block);
            }
            EXPECT_EQ(next, std::max<std::int64_t>(n - 1, 0));
            // A shard's blocks are the one run's blocks, so its gzip members
            // are the one run's too.
            ASSERT_EQ(joined.size(), one_run.size());
            // The sizes were asserted equal just above, so indexing one_run with k stays in range.
            for (std::size_t k = 0; k < joined.size(); ++k) {
                EXPECT_EQ(joined[k].begin, one_run[k].begin);
                EXPECT_EQ(joined[k].end, one_run[k].end);
            }
        }
    }
}

TEST(ShardOption, RefusesWhatIsNoSliceOfTheWhole) {
    // These cover K outside 1 to N, a missing half, letters, signs, a leading blank, trailing
    // text, a decimal point, and a number too large for 64 bits.
    for (const char* text : {"0/3", "4/3", "3", "3/", "/3", "a/b", "1/0", "-1/3", "+1/3", " 1/3", "1/3x", "1/3/3",
                             "1.0/3", "1/99999999999999999999", ""}) {
        SCOPED_TRACE(text);
        RunSettings settings;
        const Status bad = parse_shard(text, settings);
        ASSERT_TRUE(bad.has_value());
        EXPECT_EQ(bad->message, "\nOption Error: --shard needs K/N, whole numbers with 1 <= K <= N (such as 3/8), not \"" +
                                    std::string(text) + "\"\nUsage: orvandel [ProfileMatrix][output_file][WMI threshold]\n");
    }
    RunSettings settings;
    // K equal to N is the last shard and is valid, so the upper limit is inclusive.
    ASSERT_FALSE(parse_shard("7/7", settings).has_value());
    EXPECT_EQ(settings.shard_index, 7);
    EXPECT_EQ(settings.shard_count, 7);

    ScratchDir dir;
    write_file(dir.file("t.tsv"), "g\ta\nx\t1\ny\t0\n");
    // The same refusal through the whole program: the message goes to standard output, the exit
    // status is 1, and the run ends before it creates the output file.
    const auto run = run_program(ORVANDEL_BINARY, {"--shard", "2/1", dir.file("t.tsv"), dir.file("o.tsv"), "0"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out.rfind("\nOption Error: --shard needs K/N", 0), 0u) << run.out;
    EXPECT_FALSE(testing::file_exists(dir.file("o.tsv")));
}

// The number written can be smaller than the number above the threshold when options such as --top
// drop pairs.
struct ConsoleCounts {
    std::int64_t pairs = 0, below = 0, above = 0, written = 0;
};

// Reads the closing counts from the console text. The [^=]* parts skip the printed threshold. The
// "Pairs written" line is optional, and without it every pair above the threshold counts as
// written. Text that does not match fails the expectation and returns zeros, since converting an
// empty group to a number would throw.
ConsoleCounts counts_of(const std::string& console) {
    std::smatch match;
    const std::regex summary("Number of pairs = ([0-9]+)\nNumber of pairs with WMI < [^=]*= ([0-9]+)\n"
                             "Number of pairs with WMI > [^=]*= ([0-9]+)\n(Pairs written = ([0-9]+)\n)?$");
    EXPECT_TRUE(std::regex_search(console, match, summary)) << console;
    if (match.empty()) return {};
    const std::int64_t above = std::stoll(match[3]);
    return {std::stoll(match[1]), std::stoll(match[2]), above, match[5].matched ? std::stoll(match[5]) : above};
}

struct ShardCase {
    const char* table;
    const char* threshold;
    std::vector<int> shard_counts;
    std::vector<std::string> options = {};
};

TEST(ShardRuns, JoinedShardsAreTheBytesOfOneRun) {
    ScratchDir dir;
    std::mt19937_64 random(31);
    testing::RandomTableShape shape;
    // Enough pairs for a block size that once grew with fewer threads.
    shape.vectors = 600;
    shape.features = 60;
    shape.odd_row_rate = 0.05;
    // The tables come from one generator with a fixed seed, so reordering these calls would change
    // their contents. The small table keeps the odd_row_rate set for the big one.
    write_file(dir.file("big.tsv"), testing::random_table(shape, random));
    shape.vectors = 12;
    shape.features = 9;
    write_file(dir.file("small.tsv"), testing::random_table(shape, random));
    // One gene makes no pairs, so each of its four shards is empty.
    write_file(dir.file("one.tsv"), "g\ta\tb\nx\t1\t0\n");

    // "-inf" keeps all scored pairs and "inf" keeps none, so the second gives shards without any
    // text. Each case runs in every output format, and its options go unchanged to the whole run
    // and to its shards.
    const std::vector<ShardCase> cases = {
        {"big.tsv", "0.2", {1, 2, 3, 7}},
        {"big.tsv", "-inf", {3, 7}},
        {"big.tsv", "inf", {3}},
        {"small.tsv", "0", {1, 3, 20}},  // more shards than genes
        {"one.tsv", "0", {4}},
        // Only the first shard has the header line.
        {"big.tsv", "0.2", {3}, {"--header", "--details"}},
        {"small.tsv", "0", {20}, {"--header"}},
        {"big.tsv", "0.1", {2, 7}, {"--only", "dissociated", "--top", "2", "--min-prevalence", "0.2"}},
    };
    // The entries are endings of the output name, and that ending is all that differs between the
    // formats on the command line. A compressed format is tried only if the build has its library.
    std::vector<std::string> formats = {""};
    if (ORVANDEL_HAVE_ISAL) formats.push_back(".gz");
    if (ORVANDEL_HAVE_ZSTD) formats.push_back(".zst");
    for (const ShardCase& c : cases) {
        for (const std::string& gz : formats) {
            const std::string table = dir.file(c.table);
            const std::string whole = dir.file("whole.tsv" + gz);
            std::vector<std::string> arguments = c.options;
            for (const std::string& a : {std::string("-t"), std::string("2"), table, whole, std::string(c.threshold)})
                arguments.push_back(a);
            const auto one = run_program(ORVANDEL_BINARY, arguments);
            ASSERT_EQ(one.exit_status, 0) << one.out;
            const ConsoleCounts expected = counts_of(one.out);
            // A header gives the first shard text even when it has no pairs, so the checks on
            // compressed files need to know about it.
            const bool header = std::find(c.options.begin(), c.options.end(), "--header") != c.options.end();
            for (const int count : c.shard_counts) {
                SCOPED_TRACE(std::string(c.table) + " " + c.threshold + " " + std::to_string(count) + " shards" + gz);
                std::string joined, joined_with_pairs;
                ConsoleCounts sum;
                for (int index = 1; index <= count; ++index) {
                    // Every shard overwrites this same file, so its bytes have to be read before
                    // the next shard runs.
                    const std::string part = dir.file("part" + gz);
                    // Each shard on its own thread count.
                    std::vector<std::string> shard_arguments = c.options;
                    // Thread counts cycle through 2, 3, 4 and 1 as the index grows, while the
                    // whole run used 2.
                    for (const std::string& a : {std::string("-t"), std::to_string(1 + index % 4), std::string("--shard"),
                                                 std::to_string(index) + "/" + std::to_string(count), table, part,
                                                 std::string(c.threshold)})
                        shard_arguments.push_back(a);
                    const auto shard = run_program(ORVANDEL_BINARY, shard_arguments);
                    ASSERT_EQ(shard.exit_status, 0) << shard.out;
                    const ConsoleCounts counts = counts_of(shard.out);
                    // A shard must place each of its pairs on one side of the threshold, so errors
                    // in two shards cannot cancel out in the sums.
                    EXPECT_EQ(counts.below + counts.above, counts.pairs);
                    sum.pairs += counts.pairs;
                    sum.below += counts.below;
                    sum.above += counts.above;
                    sum.written += counts.written;
                    joined += read_file(part);
                    // Shards without text are left out here because their empty members do not
                    // occur in a whole run that has text. With 12 genes and 20 shards there are 11
                    // first rows, so at least nine shards are left out.
                    if (counts.written > 0 || (index == 1 && header)) joined_with_pairs += read_file(part);
                }
                EXPECT_EQ(sum.pairs, expected.pairs);
                EXPECT_EQ(sum.below, expected.below);
                EXPECT_EQ(sum.above, expected.above);
                EXPECT_EQ(sum.written, expected.written);
                if (gz.empty()) {
                    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in
                    // full, as EXPECT_EQ would.
                    EXPECT_TRUE(joined == read_file(whole)) << "joined shards differ from one run";
                    continue;
                }
                // Every shard is a gzip (zstd) file of its own: one without
                // text holds the empty member (frame) an empty run writes.
                // The others are the one run's members, byte for byte.
                const std::string unpack = gz == ".gz" ? "zcat " : "zstd -dcq ";
                write_file(dir.file("joined" + gz), joined);
                const auto unpacked = testing::shell(unpack + dir.file("joined" + gz));
                EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
                const auto plain = testing::shell(unpack + whole);
                EXPECT_TRUE(unpacked.out == plain.out) << "joined shards decompress to other text than one run";
                // If the whole run has no text, its file still holds an empty member while
                // joined_with_pairs is an empty string, so the two could not match. The "inf" case
                // is one of these.
                if (expected.written > 0 || header) {
                    EXPECT_TRUE(joined_with_pairs == read_file(whole)) << "the shards' gzip members differ from one run's";
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvandel
