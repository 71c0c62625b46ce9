#include "run/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/format_hint.h"
#include "matrix/packed_table.h"
#include "matrix/identical_profiles.h"
#include "matrix/table_loader.h"
#include "output/degree_sink.h"
#include "output/gene_tables.h"
#include "output/graphml_sink.h"
#include "output/piece_compression.h"
#include "output/output_messages.h"
#include "output/removal_on_signal.h"
#include "output/replacing_file.h"
#include "output/result_lines.h"
#include "output/run_summary.h"
#include "output/spool_file.h"
#include "output/tallying_sink.h"
#include "output/text_sink.h"
#include "run/network_outputs.h"
#include "run/output_paths.h"
#include "run/progress_report.h"
#include "run/run_annotations.h"
#include "run/run_messages.h"
#include "run/significance_setup.h"
#include "run/tree_null_setup.h"
#include "scoring/pair_scan.h"
#include "scoring/pair_slices.h"
#include "scoring/scoring.h"
#include "scoring/top_partners.h"

namespace orvandel {

namespace {

std::string format(const char* pattern, auto... values) {
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

long long wide(std::int64_t value) { return static_cast<long long>(value); }

Status write_start(ByteWriter& console, const ProfileMatrix& matrix) {
    console.write(format("row is %lld; col is %lld\n\n", wide(matrix.vector_count), wide(matrix.feature_count)));
    console.write("Array complete, Calculation starts\n\n");
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

// Shards join end to end into one run's result, so only the first one
// starts with the header line.
bool writes_header_line(const RunSettings& settings) {
    return settings.header && settings.shard_index == 1 && !names_graphml(settings.output_path);
}

// What the node table, the group table and a GraphML result need besides
// the pairs.
bool wants_gene_facts(const RunSettings& settings) {
    return !settings.groups_path.empty() || !settings.nodes_path.empty() || names_graphml(settings.output_path);
}

// The rows that become GraphML nodes: every gene that can be in a written
// pair, which is every gene that takes part.
std::vector<std::uint8_t> genes_in_graph(const ProfileMatrix& matrix, const ScanRequest& request) {
    if (!request.takes_part.empty()) return request.takes_part;
    return std::vector<std::uint8_t>(static_cast<std::size_t>(matrix.vector_count), 1);
}

// Every file a run writes. Each is opened before the scan, so that a path
// that takes no file fails early, and replaced only after the summary.
struct RunFiles {
    ReplacingFile result;
    ReplacingFile nodes;   // open with --nodes
    ReplacingFile groups;  // open with --groups
    ReplacingFile summary;  // open with --summary; written last, once the counts are final
    ReplacingFile clusters;  // open with --clusters
    ReplacingFile report;    // open with --report

    Status open(const RunSettings& settings) {
        if (!result.open(settings.output_path)) return result_open_failure();
        if (!settings.nodes_path.empty() && !nodes.open(settings.nodes_path))
            return side_file_open_failure("Nodes", nodes.error_number());
        if (!settings.groups_path.empty() && !groups.open(settings.groups_path))
            return side_file_open_failure("Groups", groups.error_number());
        if (!settings.summary_path.empty() && !summary.open(settings.summary_path))
            return side_file_open_failure("Summary", summary.error_number());
        if (!settings.clusters_path.empty() && !clusters.open(settings.clusters_path))
            return side_file_open_failure("Clusters", clusters.error_number());
        if (!settings.report_path.empty() && !report.open(settings.report_path))
            return side_file_open_failure("Report", report.error_number());
        return std::nullopt;
    }
    // Every byte out and checked, before the summary claims the counts.
    Status close() {
        if (!result.close()) return result_write_failure(result.error_number());
        if (nodes.is_open() && !nodes.close()) return side_file_write_failure("Nodes", nodes.error_number());
        if (groups.is_open() && !groups.close()) return side_file_write_failure("Groups", groups.error_number());
        if (clusters.is_open() && !clusters.close())
            return side_file_write_failure("Clusters", clusters.error_number());
        if (report.is_open() && !report.close()) return side_file_write_failure("Report", report.error_number());
        return std::nullopt;
    }
    Status commit() {
        if (!result.commit()) return result_write_failure(result.error_number());
        if (nodes.is_open() && !nodes.commit()) return side_file_write_failure("Nodes", nodes.error_number());
        if (groups.is_open() && !groups.commit()) return side_file_write_failure("Groups", groups.error_number());
        if (clusters.is_open() && !clusters.commit())
            return side_file_write_failure("Clusters", clusters.error_number());
        if (report.is_open() && !report.commit()) return side_file_write_failure("Report", report.error_number());
        return std::nullopt;
    }
    // After commit: the summary describes files that are in place.
    Status commit_summary(const RunSummary& run) {
        if (!summary.is_open()) return std::nullopt;
        summary.writer().write(run_summary_json(run));
        if (!summary.commit()) return side_file_write_failure("Summary", summary.error_number());
        return std::nullopt;
    }
};

// What the JSON summary knows before the scan: the table (its checksum
// needs the matrix, which is released after the scan) and the settings.
RunSummary start_run_summary(const RunSettings& settings, const ProfileMatrix& matrix, const FeatureWeights& weights,
                             const ScanRequest& request) {
    RunSummary run;
    run.version = version_number();
    run.table_path = settings.matrix_path;
    run.table_checksum = table_checksum(matrix);
    run.gene_vectors = matrix.vector_count;
    run.profile_features = matrix.feature_count;
    run.total_weight = weights.total_weight;
    run.result_path = settings.output_path;
    run.threshold = settings.wmi_threshold;
    run.options = result_options_text(settings);
    run.shard_index = settings.shard_index;
    run.shard_count = settings.shard_count;
    const RowRange rows = pair_rows(requested_first_rows(settings, matrix.vector_count), matrix.vector_count);
    run.first_row_begin = rows.begin;
    run.first_row_end = rows.end;
    // The pairs of every shard together: what one run of these settings
    // scores and reports.
    ScanRequest whole = request;
    whole.first_rows = RowRange{};
    run.pairs_total = count_requested_pairs(whole, matrix.vector_count);
    run.pairs_in_table = pairs_in(RowRange{}, matrix.vector_count);
    run.header_lines = writes_header_line(settings) ? 1 : 0;
    return run;
}

// The scan into the result file, with progress on the console; then the
// node and group tables. With `written`, the scores of the written pairs
// are counted on their way into the result.
Status score_pairs(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, const ScanRequest& request,
                   const std::vector<std::int64_t>& representative, const std::vector<std::uint8_t>& in_graph,
                   const GeneAnnotations* annotations, ResultCompression compression, RunFiles& files, ByteWriter& console,
                   PairTally& tally, ScoreHistogram* written, SignificanceFacts* significance,
                   NetworkOutputs& network) {
    ByteWriter& result_stream = files.result.writer();
    const RowWeights row_weights = compute_row_weights(matrix, weights, settings.kernel, threads);
    const std::vector<double> vector_entropy = compute_vector_entropy(row_weights, weights, threads);
    ConsoleProgress progress(console, tally.pairs_total);
    const auto scan_into = [&](PairSink& sink) -> Status {
        TallyingSink tallying(sink);
        Status bad = score_table(settings, threads, matrix, weights, row_weights, vector_entropy, request,
                                 written != nullptr ? static_cast<PairSink&>(tallying) : sink, progress, tally,
                                 significance);
        if (!bad) bad = progress.finish();
        if (!bad && written != nullptr) *written = tallying.histogram();
        return bad;
    };
    const ResultLineFormat lines(matrix, {settings.details, writes_header_line(settings), wants_significance(settings)});
    TextSink text_sink(result_stream, lines, compression);
    const auto write_clusters = [&]() -> Status {
        if (files.clusters.is_open() && !network.write_cluster_table(files.clusters.writer()))
            return side_file_write_failure("Clusters", files.clusters.writer().error_number());
        if (!files.report.is_open()) return std::nullopt;
        return network.write_report(files.report.writer(), {threads, weights, row_weights, vector_entropy, request,
                                                            tally, significance, annotations});
    };
    if (!wants_gene_facts(settings)) {
        if (Status bad = scan_into(network.wrap(text_sink))) return bad;
        return write_clusters();
    }

    std::vector<std::int64_t> degree(static_cast<std::size_t>(matrix.vector_count));
    GeneFacts genes = make_gene_facts(matrix, vector_entropy, representative, degree, settings.collapse);
    genes.annotations = annotations;
    genes.clusters = network.clusters();
    const bool graphml = names_graphml(settings.output_path);
    SpoolFile edges;
    if (graphml && !edges.open(settings.output_path)) return result_write_failure(edges.error_number());
    GraphmlSink graph_sink(result_stream, edges, genes, in_graph, settings.details, compression,
                           wants_significance(settings));
    DegreeSink sink(graphml ? static_cast<PairSink&>(graph_sink) : text_sink, degree);
    if (Status bad = scan_into(network.wrap(sink))) return bad;
    if (Status bad = write_clusters()) return bad;
    if (files.nodes.is_open() && !write_node_table(files.nodes.writer(), genes))
        return side_file_write_failure("Nodes", files.nodes.writer().error_number());
    if (files.groups.is_open() && !write_group_table(files.groups.writer(), genes))
        return side_file_write_failure("Groups", files.groups.writer().error_number());
    return std::nullopt;
}

class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// --top's two scans. The first ranks every pair of the table that the
// other options pass, whatever the first rows asked for (a gene's partners
// may come before it), and finds each row's floor; the second, the scan
// of the request with its progress and counts, writes the pairs that reach
// the floor of either row.
Status scan_top_partners(const ScanInput& input, const ScanRequest& request, std::int64_t keep, PairSink& sink,
                         ScanProgress& progress, PairTally& tally, const ScanSettings& scan_settings) {
    ScanRequest ranking = request;
    ranking.first_rows = RowRange{};
    // Ranked among the pairs that --max-q keeps, when it drops any.
    const bool q_drops = request.significance != nullptr && request.significance->max_q < 1;
    if (!q_drops) {
        ranking.details = false;
        ranking.significance = nullptr;
    }
    TopPartnersSink top(input.matrix.vector_count, keep);
    PairTally ranked;
    NoProgress quiet;
    if (Status bad = scan_pairs(input, ranking, top, quiet, ranked, scan_settings)) return bad;
    ScanRequest writing = request;
    writing.top_floor = top.floors();
    return scan_pairs(input, writing, sink, progress, tally, scan_settings);
}

// Printed once the result is closed without error: the summary never
// claims counts that did not reach the file.
Status write_summary(const RunSettings& settings, std::int64_t vector_count, std::int64_t feature_count,
                     const PairTally& tally, const SignificanceFacts* significance,
                     const std::optional<GeneAnnotations>& annotations, ByteWriter& console) {
    console.write(format("Weighted mutual infomation calculation for the ProfileMatrix: %s\n",
                         settings.matrix_path.c_str()));
    console.write(format("Number of gene vectors = %lld\nNumber of profile features = %lld\n",
                         wide(vector_count), wide(feature_count)));
    console.write(format("Number of pairs = %lld\n", wide(tally.pairs_total)));
    console.write(format("Number of pairs with WMI < %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_below)));
    console.write(format("Number of pairs with WMI > %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_above)));
    if (leaves_pairs_out(settings)) console.write(format("Pairs written = %lld\n", wide(tally.pairs_written)));
    if (significance != nullptr)
        console.write(format("Pairs in the q-values (m) = %llu\n", static_cast<unsigned long long>(significance->tested)));
    if (!settings.annotations_path.empty() && annotations) console.write(unmatched_annotations_line(annotations->unmatched));
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

// --pack: the table read as for a run, then written packed; no result.
Status pack_table(const RunSettings& settings, int threads, ByteWriter& console) {
    if (Status bad = check_outputs_against_console(settings, console.descriptor())) return bad;
    ProfileMatrix matrix;
    if (Status bad = read_table(settings, threads, matrix)) return bad;
    if constexpr (!kPackedTablesNative) return pack_unsupported_failure();
    // Written whole or not at all, as a result is.
    ReplacingFile packed;
    if (!packed.open(settings.pack_path))
        return pack_file_failure("open", settings.pack_path, packed.error_number());
    // Leaving early abandons the temporary; the path keeps what it had.
    if (!write_packed_table(matrix, [&](std::string_view bytes) { return packed.writer().write(bytes); }))
        return pack_file_failure("write", settings.pack_path, packed.writer().error_number());
    if (!packed.commit()) return pack_file_failure("write", settings.pack_path, packed.error_number());
    console.write(format("Packed %s into %s: %lld gene vectors, %lld profile features, checksum %s\n",
                         settings.matrix_path.c_str(), settings.pack_path.c_str(), wide(matrix.vector_count),
                         wide(matrix.feature_count), table_checksum(matrix).c_str()));
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

Status run_sequence(const RunSettings& settings, ByteWriter& console) {
    const auto started = std::chrono::steady_clock::now();
    const int threads = settings.threads > 0 ? settings.threads : available_cpu_count();
    if (!settings.pack_path.empty()) return pack_table(settings, threads, console);
    if (Status bad = check_output_paths(settings)) return bad;
    if (Status bad = check_outputs_against_console(settings, console.descriptor())) return bad;
    ProfileMatrix matrix;
    GeneAnnotations table_annotations;
    const bool keeps_table_annotations =
        (wants_gene_facts(settings) || !settings.report_path.empty()) && settings.annotations_path.empty();
    // The tree's leaves are matched to the names of this very read.
    std::vector<std::string> table_features;
    if (Status bad = read_table(settings, threads, matrix, keeps_table_annotations ? &table_annotations : nullptr,
                                tree_needs_table_features(settings) ? &table_features : nullptr))
        return bad;
    std::optional<GeneAnnotations> annotations;
    std::vector<SummaryInput> inputs;  // the files besides the table, as read
    if (Status bad = annotations_for_run(settings, matrix, std::move(table_annotations), annotations, &inputs))
        return bad;
    const std::int64_t vector_count = matrix.vector_count;
    const std::int64_t feature_count = matrix.feature_count;

    // A shard's report counts the pairs of its slice.
    PairTally tally;
    tally.pairs_total = pairs_in(requested_first_rows(settings, vector_count), vector_count);
    const FeatureWeights weights = compute_feature_weights(matrix);
    if (tally.pairs_total > 0 && weights.total_weight == 0) {
        Failure failure = no_weight_failure(settings.matrix_path);
        if (settings.table_format == TableFormat::tsv) failure.message += other_format_hint(settings.matrix_path);
        return failure;
    }
    ScanRequest request;
    if (Status bad = request_for_settings(settings, matrix, request, &inputs, &table_features)) return bad;
    if (leaves_pairs_out(settings)) tally.pairs_total = count_requested_pairs(request, vector_count);
    if (Status bad = check_network_outputs(settings, vector_count)) return bad;
    const ResultCompression compression = result_compression_of(settings.output_path);
    if (!result_compression_available(compression))
        return compression == ResultCompression::zstd ? zstd_unavailable_failure() : gzip_unavailable_failure();

    // Opened once the table is checked, so a bad table never touches an
    // earlier result; replaced only after the summary reached the console,
    // so every failure (and an interrupt) leaves the earlier result as it
    // was. Leaving by any other path abandons it.
    std::vector<std::int64_t> representative;
    std::vector<std::uint8_t> in_graph;
    if (wants_gene_facts(settings)) {
        representative = find_identical_profiles(matrix);
        in_graph = genes_in_graph(matrix, request);
        if (names_graphml(settings.output_path)) {
            if (Status bad = check_graphml_labels(matrix, in_graph)) return bad;
            if (annotations)
                if (Status bad = check_graphml_annotations(*annotations, matrix, in_graph)) return bad;
        }
    }

    ByteTally result_bytes;  // as written, for the summary
    RunFiles files;
    if (Status bad = files.open(settings)) return bad;
    const bool summarize = !settings.summary_path.empty();
    RunSummary run = summarize ? start_run_summary(settings, matrix, weights, request) : RunSummary{};
    if (summarize) {
        run.inputs = std::move(inputs);
        files.result.writer().tally_into(&result_bytes);
    }
    if (Status bad = write_start(console, matrix)) return bad;
    SignificanceFacts significance;
    SignificanceFacts* const facts = wants_significance(settings) ? &significance : nullptr;
    NetworkOutputs network(settings, matrix);
    if (Status bad = score_pairs(settings, threads, matrix, weights, request, representative, in_graph,
                                 annotations ? &*annotations : nullptr, compression, files, console, tally,
                                 summarize ? &run.written : nullptr, facts, network))
        return bad;
    run.clusters = network.summary();
    matrix = ProfileMatrix{};
    if (Status bad = files.close()) return bad;
    if (Status bad = write_summary(settings, vector_count, feature_count, tally, facts, annotations, console))
        return bad;
    // From the first rename to the last a signal waits, so that an
    // interrupted run replaces every output or none.
    const SignalsHeld renaming;
    if (Status bad = files.commit()) return bad;
    if (!summarize) return std::nullopt;
    run.result_checksum = result_bytes.checksum();
    run.result_bytes = result_bytes.size();
    run.pairs_scored = tally.pairs_done;
    run.pairs_below = tally.pairs_below;
    run.pairs_above = tally.pairs_above;
    run.threads = threads;
    if (facts != nullptr) run.significance = significance;
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return files.commit_summary(run);
}

}  // namespace

Status read_table(const RunSettings& settings, int threads, ProfileMatrix& matrix) {
    return read_table(settings, threads, matrix, nullptr);
}

Status read_table(const RunSettings& settings, int threads, ProfileMatrix& matrix, GeneAnnotations* table_annotations,
                  std::vector<std::string>* feature_names) {
    TableLoading loading;
    loading.threads = threads;
    loading.format = settings.table_format;
    loading.min_count = settings.min_count.value_or(1);
    loading.table_annotations = table_annotations;
    loading.feature_names = feature_names;
    loading.before_matrix = [&](const TableStream& table, const TableShape*) {
        return check_outputs_against_table(settings, table.descriptor());
    };
    return load_profile_table(settings.matrix_path, matrix, loading);
}

RowRange requested_first_rows(const RunSettings& settings, std::int64_t vector_count) {
    return shard_first_rows(vector_count, settings.shard_index, settings.shard_count);
}

Status score_table(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, const ScanRequest& request, PairSink& sink,
                   ScanProgress& progress, PairTally& tally, SignificanceFacts* significance) {
    const RowWeights row_weights = compute_row_weights(matrix, weights, settings.kernel, threads);
    const std::vector<double> vector_entropy = compute_vector_entropy(row_weights, weights, threads);
    return score_table(settings, threads, matrix, weights, row_weights, vector_entropy, request, sink, progress,
                       tally, significance);
}

Status score_table(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, const RowWeights& row_weights,
                   const std::vector<double>& vector_entropy, const ScanRequest& request, PairSink& sink,
                   ScanProgress& progress, PairTally& tally, SignificanceFacts* significance) {
    const ScanInput input{matrix, weights, row_weights, vector_entropy, settings.wmi_threshold};
    ScanSettings scan_settings;
    scan_settings.threads = threads;
    scan_settings.kernel = settings.kernel;
    // Every p-value counted before the scan writes a pair with its q-value.
    RunSignificance marks;
    ScanRequest marked = request;
    if (wants_significance(settings)) {
        if (Status bad = prepare_significance(settings, threads, input, request, marks)) return bad;
        marked.significance = &marks.marks;
        if (marks.null->needs_cell_counts()) marked.details = true;
        if (significance != nullptr) *significance = marks.facts;
    }
    if (settings.top > 0)
        return scan_top_partners(input, marked, settings.top, sink, progress, tally, scan_settings);
    return scan_pairs(input, marked, sink, progress, tally, scan_settings);
}

Status run_orvandel(const RunSettings& settings, ByteWriter& console) {
    try {
        return run_sequence(settings, console);
    } catch (const std::bad_alloc&) {
        return memory_failure();
    }
}

}  // namespace orvandel
