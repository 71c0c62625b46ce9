/*
 * Builds the run summary's JSON by appending to one string from top to bottom, with the layout,
 * key order and commas written out by hand. The small helpers each return a finished fragment: a
 * number, a formatted double, a quoted string, a file's record. Text taken from the run passes
 * through quoted, and so through append_json_string, while the fixed keys and the numbers go in as
 * they are. Each optional block brings its own trailing comma and newline, which works because
 * wall_seconds and threads always follow.
 */
#include "output/run_summary.h"

#include <cstdio>

#include "output/json_text.h"

namespace orvandel {

namespace {

// The formatted text has to fit in 63 characters: snprintf returns the full length even when it
// cuts the text, and that many bytes are copied.
std::string printed(const char* pattern, auto value) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, pattern, value);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string number(std::int64_t value) { return std::to_string(value); }

std::string quoted(std::string_view bytes) {
    std::string text;
    append_json_string(text, bytes);
    return text;
}

std::string file_record(const std::string& path, const std::string& checksum, std::uint64_t bytes) {
    return "{\"path\": " + quoted(path) + ", \"checksum\": " + quoted(checksum) + ", \"bytes\": " +
           std::to_string(bytes) + "}";
}

// The option is the member's key, so two inputs under one option would give a duplicate key. Only
// the last member goes without a comma.
std::string inputs_object(const std::vector<SummaryInput>& inputs) {
    if (inputs.empty()) return "{}";
    std::string text = "{\n";
    for (std::size_t k = 0; k < inputs.size(); ++k)
        text += "    " + quoted(inputs[k].option) + ": " + file_record(inputs[k].path, inputs[k].checksum, inputs[k].bytes) +
                (k + 1 < inputs.size() ? ",\n" : "\n");
    return text + "  }";
}

std::string counts_list(const std::vector<std::int64_t>& counts) {
    std::string text = "[";
    for (std::size_t k = 0; k < counts.size(); ++k) text += (k == 0 ? "" : ", ") + number(counts[k]);
    return text + "]";
}

}  // namespace

SummaryInput summary_input(std::string option, std::string path, const ByteTally& bytes_read) {
    return {std::move(option), std::move(path), bytes_read.checksum(), bytes_read.size()};
}

std::string run_summary_json(const RunSummary& s) {
    std::string json = "{\n";
    json += "  \"orvandel_version\": " + quoted(s.version) + ",\n";
    json += "  \"table\": {\n";
    json += "    \"path\": " + quoted(s.table_path) + ",\n";
    json += "    \"checksum\": " + quoted(s.table_checksum) + ",\n";
    json += "    \"gene_vectors\": " + number(s.gene_vectors) + ",\n";
    json += "    \"profile_features\": " + number(s.profile_features) + ",\n";
    // Unsigned, so it bypasses number(), whose std::int64_t would turn values from 2^63 up
    // negative; the seed below does the same.
    json += "    \"total_weight\": " + std::to_string(s.total_weight) + "\n";
    json += "  },\n";
    json += "  \"result\": " + file_record(s.result_path, s.result_checksum, s.result_bytes) + ",\n";
    json += "  \"inputs\": " + inputs_object(s.inputs) + ",\n";
    // A threshold of 0.5 gives "0.500000" and "0x1p-1". The hexadecimal form loses no bits, so
    // reading it back yields the same double; JSON has no such number, hence the quotes.
    json += "  \"threshold\": {\"printed\": " + quoted(printed("%.6f", s.threshold)) +
            ", \"exact\": " + quoted(printed("%a", s.threshold)) + "},\n";
    json += "  \"options\": " + quoted(s.options) + ",\n";
    json += "  \"shard\": {\"index\": " + number(s.shard_index) + ", \"count\": " + number(s.shard_count) +
            ", \"first_rows\": {\"begin\": " + number(s.first_row_begin) + ", \"end\": " + number(s.first_row_end) +
            "}},\n";
    json += "  \"pairs\": {\"total\": " + number(s.pairs_total) + ", \"scored\": " + number(s.pairs_scored) +
            ", \"below\": " + number(s.pairs_below) + ", \"above\": " + number(s.pairs_above) +
            ", \"in_table\": " + number(s.pairs_in_table) + ", \"written\": " + number(s.written.total()) + "},\n";
    // total() also counts negative and NaN scores, so 250 written pairs under one header line give
    // 251 whatever their scores.
    json += "  \"lines_written\": " + number(s.written.total() + s.header_lines) + ",\n";
    json += "  \"histogram\": {\n";
    json += "    \"bin_width\": 0.01,\n";
    json += "    \"counts\": " + counts_list(s.written.counts()) + ",\n";
    json += "    \"negative\": " + number(s.written.negative()) + ",\n";
    json += "    \"nan\": " + number(s.written.not_a_number()) + "\n";
    json += "  },\n";
    if (s.significance) json += significance_json(*s.significance);
    if (s.clusters) {
        const ClusterSummary& c = *s.clusters;
        json += "  \"clusters\": {\"genes\": " + number(c.genes) + ", \"components\": " + number(c.components) +
                ", \"communities\": " + number(c.communities) + ", \"largest_component\": " +
                number(c.largest_component) + ", \"largest_community\": " + number(c.largest_community) +
                ", \"modularity\": " + printed("%.10f", c.modularity) + ", \"seed\": " + std::to_string(c.seed) +
                "},\n";
    }
    json += "  \"wall_seconds\": " + printed("%.3f", s.wall_seconds) + ",\n";
    json += "  \"threads\": " + number(s.threads) + "\n";
    json += "}\n";
    return json;
}

}  // namespace orvandel
