// One run, from the command line's settings to the summary.
#pragma once

#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"
#include "output/byte_writer.h"
#include "output/pair_sink.h"
#include "output/significance_summary.h"
#include "run/run_settings.h"
#include "run/scan_request.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel {

// Runs the whole sequence, printing the report to `console`. On failure the
// returned message is still to be printed, after what the run printed.
Status run_orvandel(const RunSettings& settings, ByteWriter& console);

// Both passes over the text table at settings.matrix_path, or the one
// read of a packed table, refusing a result path that names the table
// before anything is written. Other front ends read a path through it
// too, so that they read what the command line reads.
Status read_table(const RunSettings& settings, int threads, ProfileMatrix& matrix);
// The same, keeping the annotations that a table in some formats carries
// (roary-csv's Annotation column) in `table_annotations` when it is given.
// A table in another format than tsv names its features in
// `feature_names` when it is given.
Status read_table(const RunSettings& settings, int threads, ProfileMatrix& matrix, GeneAnnotations* table_annotations,
                  std::vector<std::string>* feature_names = nullptr);

// The first rows the settings ask for: every row, or a shard's slice.
RowRange requested_first_rows(const RunSettings& settings, std::int64_t vector_count);

// The part of a run between the table and its output: every pair the
// settings and their `request` (request_for_settings) ask for, scored and
// handed to `sink`, as the command line does for its result file. Other
// front ends (the Python module) call it with their own sink, so each
// option means the same there. Expects tally.pairs_total set (to
// count_requested_pairs of the request, for the progress projection) and
// a table with a total weight above 0. With p-values asked for, every
// p-value of the run is counted first, and `significance` (when given)
// gets what the summary says of them.
Status score_table(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, const ScanRequest& request, PairSink& sink,
                   ScanProgress& progress, PairTally& tally, SignificanceFacts* significance = nullptr);

// The same with the rows' weights and entropies already made.
Status score_table(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, const RowWeights& row_weights,
                   const std::vector<double>& vector_entropy, const ScanRequest& request, PairSink& sink,
                   ScanProgress& progress, PairTally& tally, SignificanceFacts* significance = nullptr);

}  // namespace orvandel
