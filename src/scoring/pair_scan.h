// The scan over every pair of gene vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"
#include "scoring/byte_writer.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

enum class ScanOutcome {
    complete,
    result_write_failed,
    console_write_failed,
    out_of_memory,
    compression_failed
};

struct ScanSettings {
    int threads = 1;
    KernelChoice kernel;  // automatic unless forced
    // Rows are scored in blocks of about this many pairs; 0 picks a size
    // from the table and the thread count.
    std::int64_t pairs_per_block = 0;
    // Result text a thread holds before it waits for its turn to write it.
    std::size_t block_text_limit = std::size_t{1} << 20;
    // Write the result as gzip: each piece of text becomes its own member,
    // compressed by the thread that scored it.
    bool gzip_result = false;
};

// Scores every pair (i, j), i < j, in row order; writes each pair whose WMI
// is not below the threshold to `result_stream`, and a progress line to
// `console` after every tenth row. Expects tally.pairs_total set and the
// other counters at 0. The output is the same for any settings.
ScanOutcome scan_pairs(const ProfileMatrix& matrix, const FeatureWeights& weights,
                       const std::vector<double>& vector_entropy, double wmi_threshold,
                       ByteWriter& result_stream, ByteWriter& console, PairTally& tally,
                       const ScanSettings& settings);

// The straightforward scan, one cell at a time on one thread: the oracle
// every fast path is tested against.
ScanOutcome scan_pairs_reference(const ProfileMatrix& matrix, const FeatureWeights& weights,
                                 const std::vector<double>& vector_entropy, double wmi_threshold,
                                 ByteWriter& result_stream, ByteWriter& console, PairTally& tally);

}  // namespace orvandel
