// The run summary as JSON (--summary FILE): what was scored, how, and the
// counts, for scripts, for joining shards and for choosing a threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/byte_tally.h"
#include "output/score_histogram.h"
#include "output/significance_summary.h"

namespace orvandel {

// A file besides the table that shapes the result, as the run read it.
struct SummaryInput {
    std::string option;    // that names it, such as "--genes"
    std::string path;      // as given
    std::string checksum;  // ByteTally::checksum of every byte read
    std::uint64_t bytes = 0;
};

SummaryInput summary_input(std::string option, std::string path, const ByteTally& bytes_read);

// With --clusters: the written network's components and communities.
struct ClusterSummary {
    std::int64_t genes = 0;  // with a written pair
    std::int64_t components = 0;
    std::int64_t communities = 0;
    std::int64_t largest_component = 0;
    std::int64_t largest_community = 0;
    double modularity = 0;
    std::uint64_t seed = 0;
};

struct RunSummary {
    std::string version;
    std::string table_path;      // as given on the command line
    std::string table_checksum;  // 16 hex digits
    std::int64_t gene_vectors = 0;
    std::int64_t profile_features = 0;
    std::uint64_t total_weight = 0;
    std::string result_path;
    std::string result_checksum;  // of the result's bytes as written (for .gz, the compressed bytes)
    std::uint64_t result_bytes = 0;
    std::vector<SummaryInput> inputs;  // in the order read
    double threshold = 0;
    std::string options;  // the options that change the result lines, canonical
    std::int64_t shard_index = 1;
    std::int64_t shard_count = 1;
    std::int64_t first_row_begin = 0;  // the slice's first rows, [begin, end), from 0
    std::int64_t first_row_end = 0;
    std::int64_t pairs_total = 0;     // of all shards together: what one run scores
    std::int64_t pairs_in_table = 0;  // n (n - 1) / 2
    std::int64_t pairs_scored = 0;  // of this run
    std::int64_t pairs_below = 0;
    std::int64_t pairs_above = 0;
    ScoreHistogram written;  // the scores of the written pairs
    std::int64_t header_lines = 0;  // result lines besides the pairs'
    std::optional<SignificanceFacts> significance;  // with p- and q-values
    std::optional<ClusterSummary> clusters;
    double wall_seconds = 0;
    int threads = 0;
};

// One JSON object, indented, with a final newline. Strings go through
// append_json_string (json_text.h). Keys:
//   orvandel_version
//   table: path, checksum, gene_vectors, profile_features, total_weight
//   result: path, checksum, bytes
//   inputs: an object with one member per input file, named by its option:
//     path, checksum, bytes
//   threshold: printed ("%.6f", as in the console report), exact ("%a")
//   options
//   shard: index, count, first_rows: begin, end
//   pairs: total (of one run: every shard), scored (this run), below, above,
//     in_table, written
//   lines_written: the result's lines, the pairs' and header_lines
//   histogram: bin_width, counts, negative, nan (score_histogram.h)
//   significance, with p- and q-values only: null, tested, distinct_p_values,
//     q_at_most: 0.01, 0.05, 0.1 (significance_summary.h)
//   clusters (when computed): genes, components, communities,
//     largest_component, largest_community, modularity, seed
//   wall_seconds, threads
std::string run_summary_json(const RunSummary& summary);

}  // namespace orvandel
