// Selecting and filtering pairs: the fast scan against the reference scan
// for any request, and each option of the command line against a plain
// computation over every pair of the table.
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "scoring/pair_details.h"
#include "scoring/profile_pairs.h"
#include "matrix/identical_profiles.h"
#include "run/run.h"
#include "run/scan_request.h"
#include "scan_capture.h"
#include "test_support.h"

namespace orvandel {
namespace {

using testing::describe;
using testing::RecordCapture;
using testing::ScoredTable;

// Its negative serves as a threshold that no score falls below, and as the floor of a row whose
// top selection bars nothing.
const double kInf = std::numeric_limits<double>::infinity();

ScoredTable score_text(const std::string& text) {
    return ScoredTable(testing::load_table_text(text));
}

// Answers each report with an empty Status, which the tests read as success, so a scan given this
// object is not stopped by its progress.
class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// Every pair of the table with everything a record can carry.
std::vector<PairRecord> every_pair(const ScoredTable& s) {
    // Apart from the details the request keeps its defaults: no row is left out, none is listed
    // and no direction is preferred.
    ScanRequest request;
    request.details = true;
    RecordCapture capture;
    NoProgress quiet;
    PairTally tally;
    // With a threshold of minus infinity the score drops nothing. The tests draw their thresholds
    // and floors from this list, so that scores lie exactly on a limit.
    const Status bad = scan_pairs_reference(s.input(-kInf), request, capture, quiet, tally);
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function
    // and this one returns the records.
    EXPECT_FALSE(bad);
    return capture.records;
}

// The record as a request asks for it: counts only with the details, the
// direction only with them or a direction filter.
PairRecord as_requested(PairRecord record, bool details, DirectionFilter only) {
    if (!details) {
        record.both = record.only_first = record.only_second = record.neither = 0;
        // A direction that was not asked for reads as neither, just like a pair whose products
        // tie. Under a direction filter it stays, even without the details.
        if (only == DirectionFilter::any) record.direction = PairDirection::neither;
    }
    return record;
}

// With DirectionFilter::any a pair of direction neither passes too; each of the other two filters
// drops it.
bool direction_allowed(DirectionFilter only, PairDirection direction) {
    if (only == DirectionFilter::associated) return direction == PairDirection::associated;
    if (only == DirectionFilter::dissociated) return direction == PairDirection::dissociated;
    return true;
}

// Holds the product of any two 64-bit sums in full. The __extension__ keeps pedantic builds from
// warning about a type outside ISO C++.
__extension__ typedef __int128 Wide;

TEST(PairDetails, CountsAndDirectionByPlainCounting) {
    std::mt19937_64 random(404);
    for (int round = 0; round < 30; ++round) {
        // From 1 to 140 features, so a row takes one, two or three 64-bit words.
        const int features = 1 + static_cast<int>(random() % 140);
        const testing::StateTable t = testing::random_state_table(2 + static_cast<int>(random() % 25), features, random);
        const ScoredTable s = score_text(t.text);
        std::vector<std::int64_t> weight(static_cast<std::size_t>(features));
        std::int64_t total_ones = 0;
        for (int c = 0; c < features; ++c) {
            std::int64_t ones = 0;
            // A '1' counts towards its feature from every row, also from a row that has 'o' cells
            // elsewhere.
            for (const std::string& state : t.states) ones += state[c] == '1';
            weight[c] = ones;
            total_ones += ones;
        }
        // Rounded down: with 10 ones in the table and 3 of them in this feature, its weight is 3.
        // A feature without ones gets 0, which also avoids dividing by zero.
        for (std::int64_t& w : weight) w = w == 0 ? 0 : total_ones / w;
        for (const PairRecord& r : every_pair(s)) {
            SCOPED_TRACE(describe(r));
            const std::string& a = t.states[r.row_a];
            const std::string& b = t.states[r.row_b];
            std::int64_t count[2][2] = {}, sum[2][2] = {};
            for (int c = 0; c < features; ++c) {
                // A feature where either row has 'o' counts for neither side, so the four counts
                // of a pair can add up to less than the number of features.
                if (a[c] == 'o' || b[c] == 'o') continue;
                // The first row's state picks the outer index and the second row's the inner one,
                // so count[1][0] is present in the first row only.
                ++count[a[c] == '1'][b[c] == '1'];
                sum[a[c] == '1'][b[c] == '1'] += weight[c];
            }
            EXPECT_EQ(r.both, count[1][1]);
            EXPECT_EQ(r.only_first, count[1][0]);
            EXPECT_EQ(r.only_second, count[0][1]);
            EXPECT_EQ(r.neither, count[0][0]);
            // The direction compares weighted sums, not the counts. Sums of 3 (both), 4 (neither),
            // 2 and 5 (one only) give 12 against 10, so the pair is associated. Equal products,
            // also 0 against 0, mean neither.
            const Wide together = static_cast<Wide>(sum[1][1]) * sum[0][0];
            const Wide apart = static_cast<Wide>(sum[1][0]) * sum[0][1];
            EXPECT_EQ(r.direction, together > apart   ? PairDirection::associated
                                   : together < apart ? PairDirection::dissociated
                                                      : PairDirection::neither);
        }
        // The fast path's popcounts give the same counts.
        for (const PairRecord& r : every_pair(s)) {
            // Works from the packed matrix, while r comes from the reference scan, which the loop
            // above has already held against the characters of the table.
            const PairCellCounts fast = count_pair_cells(s.matrix, r.row_a, r.row_b);
            EXPECT_EQ(fast.both, r.both);
            EXPECT_EQ(fast.only_first, r.only_first);
            EXPECT_EQ(fast.only_second, r.only_second);
            EXPECT_EQ(fast.neither, r.neither);
        }
    }
}

// Each hardware popcount path against the flag-free one, for every row
// length up to 70 words, with and without a row's last word full, rows of
// 0 and 1 and rows with other values alike.
TEST(PairDetails, CellCountsMatchThePortableCountsForEveryRowLength) {
    std::mt19937_64 random(31);
    for (int words = 1; words <= 70; ++words)
        for (const int short_by : {0, 1, 63}) {
            testing::RandomTableShape shape;
            // The last word is full, one bit short, or down to a single used bit: for three words
            // that is 192, 191 and 129 features. A counter that reads past the last feature or
            // mishandles the tail shows up here.
            shape.features = words * 64 - short_by;
            shape.vectors = 6;
            shape.odd_row_rate = 0.4;
            const ScoredTable s = score_text(testing::random_table(shape, random));
            // j starts at i, so a row is also counted against itself; six rows give 21 pairs for
            // each shape.
            for (std::int64_t i = 0; i < s.matrix.vector_count; ++i)
                for (std::int64_t j = i; j < s.matrix.vector_count; ++j) {
                    const PairCellCounts oracle = count_pair_cells_portable(s.matrix, i, j);
                    for (const CellCounter& counter : available_cell_counters()) {
                        const PairCellCounts fast = counter.count(s.matrix, i, j);
                        SCOPED_TRACE(std::string(counter.name) + ", " + std::to_string(shape.features) +
                                     " features, rows " + std::to_string(i) + " " + std::to_string(j));
                        EXPECT_EQ(fast.both, oracle.both);
                        EXPECT_EQ(fast.only_first, oracle.only_first);
                        EXPECT_EQ(fast.only_second, oracle.only_second);
                        EXPECT_EQ(fast.neither, oracle.neither);
                    }
                }
        }
}

// Products of sums near 2^62 that a double would round together.
TEST(PairDetails, DirectionIsExactForHugeSums) {
    // (2^31 + 1)(2^31 - 1) is 2^62 - 1, one less than 2^62. A double has 53 bits of precision, so
    // both products would become 2^62 and the pair would look like a tie.
    const std::int64_t big = std::int64_t{1} << 31;
    EXPECT_EQ(pair_direction({big + 1, big, big, big - 1}), PairDirection::dissociated);  // (b+1)(b-1) < b^2
    EXPECT_EQ(pair_direction({big + 1, big - 1, big, big}), PairDirection::associated);
    EXPECT_EQ(pair_direction({big, big, big, big}), PairDirection::neither);
    // The products reach 2^124, far beyond 64 bits, so the multiplication itself has to be done in
    // a wider type. As a double even 2^62 - 1 would already round to 2^62.
    const std::int64_t huge = std::int64_t{1} << 62;
    EXPECT_EQ(pair_direction({huge, huge - 1, huge - 1, huge}), PairDirection::associated);  // 2^124 > (2^62 - 1)^2
    EXPECT_EQ(pair_direction({huge, huge - 1, huge, huge - 1}), PairDirection::neither);
    EXPECT_EQ(pair_direction({0, 0, 0, 0}), PairDirection::neither);
}

// Any request: the fast scan hands over the same records, with the same
// progress and counts, for every kernel, thread count and block size,
// scoring rows pair by pair or each pair of profiles once.
TEST(PairSelection, FastScanMatchesTheReferenceForAnyRequest) {
    std::mt19937_64 random(808);
    for (int round = 0; round < 60; ++round) {
        const testing::StateTable t = testing::random_state_table(2 + static_cast<int>(random() % 60),
                                                1 + static_cast<int>(random() % 150), random);
        const ScoredTable s = score_text(t.text);
        const std::int64_t n = s.matrix.vector_count;
        const std::vector<PairRecord> all = every_pair(s);
        ScanRequest request;
        // Each part of the request is switched on by its own draw, so the rounds cover the parts
        // alone, together and absent. A vector left empty restricts nothing.
        if (random() % 2) {
            request.takes_part.resize(static_cast<std::size_t>(n));
            for (auto& flag : request.takes_part) flag = random() % 4 != 0;
        }
        if (random() % 2) {
            request.listed.resize(static_cast<std::size_t>(n));
            for (auto& flag : request.listed) flag = random() % 5 == 0;
        }
        // The cast takes the three filters as numbered 0 to 2; a filter added to the enum needs a
        // larger range here.
        request.only = static_cast<DirectionFilter>(random() % 3);
        request.details = random() % 2;
        if (random() % 2 && !all.empty()) {
            request.top_floor.resize(static_cast<std::size_t>(n));
            // Most floors are scores of real pairs, so a score often equals the floor it is
            // compared with. Minus infinity leaves a row without a bar.
            for (double& floor : request.top_floor) floor = random() % 3 == 0 ? -kInf : all[random() % all.size()].wmi;
        }
        // The first number is a row of the table; the second runs from 0 to n + 1, so it can lie
        // below the first or past the last row, and both scans must treat such ranges alike.
        if (random() % 4 == 0) request.first_rows = {static_cast<std::int64_t>(random() % n), static_cast<std::int64_t>(random() % (n + 2))};
        // A score taken from the table puts at least one pair right on the threshold. The fixed
        // 0.3 stands in when the table gave no pairs.
        const double threshold = random() % 3 == 0 ? -1.0 : !all.empty() ? all[random() % all.size()].wmi : 0.3;

        RecordCapture expected;
        ByteWriter expected_console;
        PairTally expected_tally;
        // The total is counted from the request before any scan and handed to the progress report.
        // The check after the reference scan confirms that exactly this many pairs were visited.
        expected_tally.pairs_total = count_requested_pairs(request, n);
        ConsoleProgress expected_progress(expected_console, expected_tally.pairs_total);
        ASSERT_FALSE(scan_pairs_reference(s.input(threshold), request, expected, expected_progress, expected_tally));
        EXPECT_EQ(expected_tally.pairs_done, expected_tally.pairs_total);
        using Reuse = ScanSettings::ProfileReuse;
        for (const KernelEntry& kernel : kernel_table()) {
            // Which kernels are covered depends on what available() reports where the test runs.
            if (!kernel.available()) continue;
            for (const auto& [threads, reuse] : {std::pair{1, Reuse::never}, std::pair{4, Reuse::never},
                                                std::pair{1, Reuse::always}, std::pair{4, Reuse::always}}) {
                SCOPED_TRACE("round " + std::to_string(round) + " kernel " + kernel.name + " threads " +
                             std::to_string(threads) + (reuse == Reuse::always ? " profiles once" : ""));
                ScanSettings settings;
                settings.kernel = {&kernel};
                settings.threads = threads;
                settings.pairs_per_thread = 1;  // every thread, however few the pairs
                settings.profile_reuse = reuse;
                // Blocks of 1 to 50 pairs, so their borders fall in many places. One number is
                // drawn for each run, so the tables of later rounds depend on how many kernels are
                // available.
                settings.pairs_per_block = 1 + static_cast<std::int64_t>(random() % 50);
                RecordCapture got;
                ByteWriter console;
                PairTally tally;
                tally.pairs_total = expected_tally.pairs_total;
                ConsoleProgress progress(console, tally.pairs_total);
                ASSERT_FALSE(scan_pairs(s.input(threshold), request, got, progress, tally, settings));
                EXPECT_EQ(describe(got.records), describe(expected.records));
                EXPECT_EQ(console.captured(), expected_console.captured());
                EXPECT_EQ(tally.pairs_done, expected_tally.pairs_done);
                EXPECT_EQ(tally.pairs_below, expected_tally.pairs_below);
                EXPECT_EQ(tally.pairs_above, expected_tally.pairs_above);
                EXPECT_EQ(tally.pairs_written, expected_tally.pairs_written);
            }
        }
    }
}

// What the options ask for, worked out from every pair of the table and
// the table's own cells, without the scan's selection code.
struct Expected {
    std::vector<PairRecord> written;
    // Pairs whose rows both take part and of which at least one is listed, whatever their score.
    std::int64_t visited = 0;
    // Visited pairs at or over the threshold, counted before the direction filter and the top
    // selection, so it can be larger than the number written.
    std::int64_t above = 0;
};

// Works in stages whose order matters: rows are chosen by prevalence and collapsing, then pairs by
// threshold and direction, and only the pairs left after that compete for the top places.
Expected expected_pairs(const testing::StateTable& t, const std::vector<PairRecord>& all, const RunSettings& settings,
                        const std::set<std::string>& listed_labels) {
    const std::size_t n = t.states.size();
    // Without a list every row counts as listed, so the test for listed rows lets all pairs
    // through.
    std::vector<bool> part(n, true), listed(n, listed_labels.empty());
    std::map<std::string, std::size_t> first_of_profile;
    for (std::size_t r = 0; r < n; ++r) {
        const std::string& state = t.states[r];
        // The share is taken over all cells, 'o' included: "1o01" has a share of 0.5. Both limits
        // are inclusive, as a share equal to one keeps the row.
        const double share = static_cast<double>(std::count(state.begin(), state.end(), '1')) / static_cast<double>(state.size());
        if (settings.min_prevalence && share < *settings.min_prevalence) part[r] = false;
        if (settings.max_prevalence && share > *settings.max_prevalence) part[r] = false;
        if (listed_labels.count(t.labels[r])) listed[r] = true;
    }
    if (settings.collapse) {
        for (std::size_t r = 0; r < n; ++r) {
            // emplace leaves an existing entry alone, so the first row of a profile stands for it
            // and later ones drop out. Equal profiles have equal shares, so prevalence keeps or
            // drops them together and cannot remove just the first.
            const auto [first, fresh] = first_of_profile.emplace(t.states[r], r);
            if (fresh) continue;
            part[r] = false;
            // A dropped row hands its listing to the row that stands for it. If row 5 repeats row
            // 2 and only row 5 is listed, the pairs of row 2 are still wanted.
            if (listed[r]) listed[first->second] = true;
        }
    }
    Expected e;
    std::vector<PairRecord> passing;
    for (const PairRecord& r : all) {
        if (!part[r.row_a] || !part[r.row_b] || !(listed[r.row_a] || listed[r.row_b])) continue;
        ++e.visited;
        // A score equal to the threshold counts as above.
        if (r.wmi < settings.wmi_threshold) continue;
        ++e.above;
        if (direction_allowed(settings.only, r.direction)) passing.push_back(r);
    }
    // Stays at minus infinity for a row with fewer passing pairs than the top asks for, so all of
    // them are kept.
    std::vector<double> floor(n, -kInf);
    if (settings.top > 0) {
        std::vector<std::vector<double>> scores(n);
        for (const PairRecord& r : passing) {
            scores[r.row_a].push_back(r.wmi);
            scores[r.row_b].push_back(r.wmi);
        }
        for (std::size_t row = 0; row < n; ++row) {
            std::sort(scores[row].begin(), scores[row].end(), std::greater<>());
            // The floor is a score, not a number of pairs, so ties at the last place all stay.
            // With top 2 and scores 0.9, 0.5, 0.5 and 0.1 the floor is 0.5 and three pairs reach
            // it.
            if (static_cast<std::int64_t>(scores[row].size()) >= settings.top) floor[row] = scores[row][settings.top - 1];
        }
    }
    // Being among the best of either row is enough, so a row can end up with more pairs than the
    // top asks for, through its partners.
    for (const PairRecord& r : passing)
        if (r.wmi >= floor[r.row_a] || r.wmi >= floor[r.row_b])
            e.written.push_back(as_requested(r, settings.details, settings.only));
    return e;
}

TEST(PairSelection, OptionsSelectWhatPlainCountingSays) {
    std::mt19937_64 random(99);
    int rounds_with_output = 0;
    for (int round = 0; round < 150; ++round) {
        const testing::StateTable t = testing::random_state_table(2 + static_cast<int>(random() % 45),
                                                1 + static_cast<int>(random() % 80), random);
        const ScoredTable s = score_text(t.text);
        const std::vector<PairRecord> all = every_pair(s);
        RunSettings settings;
        const double thresholds[] = {-1.0, 0.0, 0.05, 0.3};
        settings.wmi_threshold = random() % 3 == 0 && !all.empty() ? all[random() % all.size()].wmi : thresholds[random() % 4];
        settings.only = static_cast<DirectionFilter>(random() % 3);
        settings.details = random() % 2;
        // Half of the draws are round shares, the others the exact share of some row. The division
        // is the same as in expected_pairs, so the value equals that row's share to the last bit
        // and tests the inclusive limits.
        const auto some_share = [&] {
            const double shares[] = {0.0, 0.1, 0.25, 0.5, 0.75, 1.0};
            if (random() % 2) return shares[random() % 6];
            const std::string& state = t.states[random() % t.states.size()];  // a share that a row has exactly
            return static_cast<double>(std::count(state.begin(), state.end(), '1')) / static_cast<double>(state.size());
        };
        if (random() % 3 == 0) settings.min_prevalence = some_share();
        if (random() % 3 == 0) settings.max_prevalence = some_share();
        // Two independent draws can come out reversed; swapping them keeps the range in order.
        if (settings.min_prevalence && settings.max_prevalence && *settings.min_prevalence > *settings.max_prevalence)
            std::swap(*settings.min_prevalence, *settings.max_prevalence);
        if (random() % 3 == 0) settings.top = 1 + static_cast<std::int64_t>(random() % 4);
        settings.collapse = random() % 3 == 0;
        std::set<std::string> listed;
        // Declared outside the branch so that it lives until the end of the round, past the calls
        // that are given genes_path.
        testing::ScratchDir dir;
        if (random() % 3 == 0) {
            std::string list;
            // One to four draws, which may repeat a label: the file then holds it twice and the
            // set once. Lines end in either style at random, and the label must be matched without
            // its carriage return.
            for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
                const std::string& label = t.labels[random() % t.labels.size()];
                listed.insert(label);
                list += label + (random() % 2 ? "\r\n" : "\n");
            }
            settings.genes_path = dir.file("genes.txt");
            testing::write_file(settings.genes_path, list);
        }
        const Expected e = expected_pairs(t, all, settings, listed);
        rounds_with_output += !e.written.empty();
        ScanRequest request;
        // Turns the options into a request once; both thread counts then use it. Its count of
        // pairs has to agree with the plain one before anything is scanned.
        ASSERT_FALSE(request_for_settings(settings, s.matrix, request));
        EXPECT_EQ(count_requested_pairs(request, s.matrix.vector_count), e.visited);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE("round " + std::to_string(round) + " threads " + std::to_string(threads));
            RecordCapture got;
            NoProgress quiet;
            PairTally tally;
            ASSERT_FALSE(score_table(settings, threads, s.matrix, s.weights, request, got, quiet, tally));
            EXPECT_EQ(describe(got.records), describe(e.written));
            EXPECT_EQ(tally.pairs_done, e.visited);
            EXPECT_EQ(tally.pairs_above, e.above);
            EXPECT_EQ(tally.pairs_below, e.visited - e.above);
            EXPECT_EQ(tally.pairs_written, static_cast<std::int64_t>(e.written.size()));
        }
    }
    // Keeps the test from passing on empty results: more than 60 of the 150 rounds must write at
    // least one pair. The seed is fixed, so the number does not vary from run to run.
    EXPECT_GT(rounds_with_output, 60);
}

// A table big enough for the scan to score its repeated profiles once by
// itself: the same bytes as scanning pair by pair, gzip members included,
// on any thread count, while small text limits make threads emit early;
// thresholds at a score decide on the last bit of each orientation.
TEST(ProfileReuse, ChosenByItselfItWritesTheSameBytes) {
    std::mt19937_64 random(1234);
    const testing::StateTable t = testing::random_state_table(700, 40, random, 0.95, 20);
    const ScoredTable s = score_text(t.text);
    const std::vector<PairRecord> all = every_pair(s);
    using Reuse = ScanSettings::ProfileReuse;
    for (const double threshold : {0.2, all[all.size() / 3].wmi, all[all.size() / 2].wmi, -1.0}) {
        for (const bool gzip : {false, true}) {
            // The gzip half runs only in builds where ORVANDEL_HAVE_ISAL is nonzero.
            if (gzip && !ORVANDEL_HAVE_ISAL) continue;
            ScanSettings settings;
            settings.profile_reuse = Reuse::never;
            settings.block_text_limit = 4096;
            // Captured before the loop below switches the same settings to automatic. The text
            // limit carries over, so the later runs differ only in how profiles are reused and in
            // the thread count.
            const testing::CapturedScan expected = testing::capture_scan(s, threshold, &settings, gzip);
            ASSERT_FALSE(expected.status);
            // Two empty outputs would be equal and show nothing, so there must be pairs above the
            // threshold.
            ASSERT_GT(expected.tally.pairs_above, 0);
            for (const int threads : {1, 3}) {
                SCOPED_TRACE("threshold " + std::to_string(threshold) + " threads " + std::to_string(threads) +
                             (gzip ? " gzip" : ""));
                settings.profile_reuse = Reuse::automatic;
                settings.threads = threads;
                const testing::CapturedScan got = testing::capture_scan(s, threshold, &settings, gzip);
                ASSERT_FALSE(got.status);
                // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both whole outputs on a
                // mismatch.
                EXPECT_TRUE(got.result == expected.result);
                EXPECT_EQ(got.console, expected.console);
                EXPECT_EQ(got.tally.pairs_above, expected.tally.pairs_above);
            }
        }
    }
}

// Profiles once would need more entries than allowed: no table, and the
// scan goes pair by pair.
TEST(ProfileReuse, GivesUpPastItsBudget) {
    std::mt19937_64 random(5);
    const testing::StateTable t = testing::random_state_table(60, 20, random);
    const ScoredTable s = score_text(t.text);
    const std::vector<std::int64_t> representative = find_identical_profiles(s.matrix);
    std::optional<ProfilePairs> pairs;
    // Going over the limit of 10 entries is no error: the status stays empty and only the missing
    // value tells the caller that no table was made.
    ASSERT_FALSE(make_profile_pairs(s.input(-1.0), ScanRequest{}, ScanSettings{}, representative, 10, pairs));
    EXPECT_FALSE(pairs.has_value());
    // The same input with ample room: 60 rows make at most 60 * 59 = 3540 ordered pairs of
    // different profiles, far below 1 << 20.
    ASSERT_FALSE(make_profile_pairs(s.input(-1.0), ScanRequest{}, ScanSettings{}, representative, 1 << 20, pairs));
    ASSERT_TRUE(pairs.has_value());
    // Every ordered pair of profiles that rows can make, and each profile
    // with itself when it has two rows.
    std::vector<std::int64_t> rows(static_cast<std::size_t>(pairs->class_count));
    for (const std::int64_t c : pairs->class_of) ++rows[c];
    std::int64_t expected = 0;
    // A profile is paired with itself only when two different rows share it. Profiles with 2, 1
    // and 1 rows give 1 such entry and 3 * 2 ordered ones, 7 in all.
    for (const std::int64_t r : rows) expected += r > 1;
    expected += pairs->class_count * (pairs->class_count - 1);
    EXPECT_EQ(static_cast<std::int64_t>(pairs->entries.size()), expected);
}

}  // namespace
}  // namespace orvandel
