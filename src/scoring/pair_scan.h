// The scan over pairs of gene vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/pair_sink.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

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

// Which pairs a scan visits: (i, j) with i a first row and j any later row.
// The default is every pair of the table. A list of first rows, and rules
// for which rows may be a second row, belong here; the scan plan applies
// the second-row rules where it lists each row's partners.
struct ScanRequest {
    RowRange first_rows;
};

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
    // Output a thread holds before it waits for its turn to emit it.
    std::size_t block_text_limit = std::size_t{1} << 20;
};

// Scores the requested pairs in row order; hands each pair whose WMI is
// not below the threshold to `sink` and reports progress after every
// tenth row. Sets the tally's pairs_done, pairs_below and pairs_above
// (from 0) for the requested pairs.
Status scan_pairs(const ScanInput& input, const ScanRequest& request, PairSink& sink, ScanProgress& progress,
                  PairTally& tally, const ScanSettings& settings);

// The straightforward scan, one cell at a time on one thread: the oracle
// every fast path is tested against.
Status scan_pairs_reference(const ScanInput& input, const ScanRequest& request, PairSink& sink,
                            ScanProgress& progress, PairTally& tally);

}  // namespace orvandel
