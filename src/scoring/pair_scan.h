// The scan over pairs of gene vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/pair_sink.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

struct PairSignificance;
struct NullTree;

// What a scan reads, made once per table.
struct ScanInput {
    const ProfileMatrix& matrix;
    const FeatureWeights& weights;
    const RowWeights& row_weights;
    const std::vector<double>& vector_entropy;
    double wmi_threshold;
};

// Rows [begin, end) of the table; an end past the last row stops there.
struct RowRange {
    std::int64_t begin = 0;
    std::int64_t end = INT64_MAX;
};

// Which visited pairs at or above the threshold reach the sink, by the
// direction of their weighted table.
enum class DirectionFilter : std::uint8_t { any, associated, dissociated };

// Which pairs a scan visits, and which of those it hands to the sink.
//
// Visited: (i, j) with i < j, i among first_rows, both rows taking part,
// and, with a list, at least one of them listed. The default is every pair
// of the table. The scan plan applies these rules where it lists each
// row's partners, so pairs left out cost nothing.
//
// Handed to the sink: the visited pairs at or above the threshold whose
// direction `only` allows and, with floors, whose WMI reaches the floor of
// either row. Scores never depend on the request: weights and entropies
// come from the whole table.
struct ScanRequest {
    RowRange first_rows;
    std::vector<std::uint8_t> takes_part;  // per row, 1 or 0; empty: every row
    std::vector<std::uint8_t> listed;      // per row, 1 or 0; empty: no list
    DirectionFilter only = DirectionFilter::any;
    // Per row, the least WMI of its top partners; empty: no such rule.
    std::vector<double> top_floor;
    // Records carry the direction and the unweighted cell counts.
    bool details = false;
    // Kept pairs get their p- and q-values, and those above its largest q
    // are dropped; null for none. Details must be on when its null reads
    // the cell counts.
    const PairSignificance* significance = nullptr;
    // The tree of the run's null as it was read, once, before any output
    // was opened; null when there is none or it is built from the table.
    std::shared_ptr<const NullTree> null_tree;
};

// Fills the record's p- and q-values; false when the request's largest q
// drops it.
bool mark_significance(const PairSignificance& significance, PairRecord& record);

inline bool request_takes_part(const ScanRequest& request, std::int64_t row) {
    return request.takes_part.empty() || request.takes_part[row] != 0;
}

// Without a list, every row counts as listed.
inline bool request_lists(const ScanRequest& request, std::int64_t row) {
    return request.listed.empty() || request.listed[row] != 0;
}

// Whether the request visits the pair of rows i < j, first_rows aside.
inline bool request_visits(const ScanRequest& request, std::int64_t i, std::int64_t j) {
    return request_takes_part(request, i) && request_takes_part(request, j) &&
           (request_lists(request, i) || request_lists(request, j));
}

// Whether a visited pair at or above the threshold goes to the sink; reads
// the record's direction when `only` asks for one.
inline bool request_keeps(const ScanRequest& request, const PairRecord& record) {
    if (request.only == DirectionFilter::associated && record.direction != PairDirection::associated) return false;
    if (request.only == DirectionFilter::dissociated && record.direction != PairDirection::dissociated) return false;
    if (request.top_floor.empty()) return true;
    // Written like the threshold test, so that a NaN score is kept.
    return !(record.wmi < request.top_floor[record.row_a]) || !(record.wmi < request.top_floor[record.row_b]);
}

// True when records need their direction: for the details or for `only`.
inline bool request_needs_direction(const ScanRequest& request) {
    return request.details || request.only != DirectionFilter::any;
}

// The number of pairs the request visits whose first row is below `rows`
// (first_rows aside), for rows = 0 .. vector_count: prefix[rows].
std::vector<std::int64_t> requested_pairs_before(const ScanRequest& request, std::int64_t vector_count);

// The number of pairs the request visits, first_rows included.
std::int64_t count_requested_pairs(const ScanRequest& request, std::int64_t vector_count);

// After every tenth row: rows_done first rows of the request finished,
// with pairs_done pairs scored and pairs_above of them written.
struct ScanProgressMark {
    std::int64_t rows_done = 0;
    std::int64_t vector_count = 0;
    std::int64_t pairs_done = 0;
    std::int64_t pairs_above = 0;
};

// Told of each mark in scan order, one call at a time, each after every
// pair before it has been emitted to the sink.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    virtual Status report(const ScanProgressMark& mark) = 0;
};

// How to scan; the output is the same for any of these.
struct ScanSettings {
    int threads = 1;
    KernelChoice kernel;  // automatic unless forced
    // Rows are scored in blocks of about this many pairs; 0 takes the
    // grid's size (pair_slices.h), which depends on the table alone.
    std::int64_t pairs_per_block = 0;
    // Output a thread holds before it passes it on to the writer.
    std::size_t block_text_limit = std::size_t{1} << 20;
    // Pairs to score for each thread used, up to `threads`; 0 for the
    // scan's own choice, 1 for every thread whatever the work.
    std::int64_t pairs_per_thread = 0;
    // Output passed on and not yet written, at most, before threads ahead
    // of the writer wait; 0 for the writer's default (ordered_blocks.h).
    std::size_t held_text_bytes = 0;
    // Rows that repeat a profile: each pair of profiles scored once and
    // looked up for every pair of their rows (profile_pairs.h) when that
    // pays, or always, or never. The output is the same bytes either way.
    enum class ProfileReuse : std::uint8_t { automatic, never, always };
    ProfileReuse profile_reuse = ProfileReuse::automatic;
};

// Scores the requested pairs in row order; hands each pair whose WMI is
// not below the threshold, and that the request's filters keep, to `sink`
// and reports progress after every tenth row. Adds the visited pairs to
// the tally's pairs_done, pairs_below and pairs_above, and the pairs handed
// to the sink to pairs_written.
Status scan_pairs(const ScanInput& input, const ScanRequest& request, PairSink& sink, ScanProgress& progress,
                  PairTally& tally, const ScanSettings& settings);

// The straightforward scan, one cell at a time on one thread: the oracle
// every fast path is tested against.
Status scan_pairs_reference(const ScanInput& input, const ScanRequest& request, PairSink& sink,
                            ScanProgress& progress, PairTally& tally);

}  // namespace orvandel
