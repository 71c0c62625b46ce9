/*
 * Collects the written pairs on their way to the format sink, then turns them into gene clusters,
 * a cluster table and an HTML report. wrap() comes first and puts the collecting sinks in front of
 * the format sink. The collected edges then reach take_edges(), which fills clusters_ and report_,
 * the state that the table, the report and the summary are made from. write_report() adds the
 * run's figures and a histogram of scores before writing the page.
 */
#include "run/network_outputs.h"

#include <algorithm>
#include <cmath>

#include "network/cluster_table.h"
#include "network/igraph_library.h"
#include "output/output_messages.h"
#include "report/every_pair_histogram.h"
#include "report/report_page.h"
#include "scoring/pair_details.h"

namespace orvandel {

namespace {

// Pairs the report's table lists.
constexpr std::size_t kTopPairs = 100;

bool wants_report(const RunSettings& settings) { return !settings.report_path.empty(); }

}  // namespace

// Passes at once when neither clusters nor a report is asked for, so such a run needs no igraph
// and has no row limit here.
Status check_network_outputs(const RunSettings& settings, std::int64_t row_count) {
    if (settings.clusters_path.empty() && !wants_report(settings)) return std::nullopt;
    if (row_count > kMaxEdgeRows)
        return Failure{"\nClusters Error: the table has " + std::to_string(row_count) +
                       " genes; clusters take at most " + std::to_string(kMaxEdgeRows) + "\n"};
    // Loaded now, so that a run that cannot cluster stops before its scan.
    std::string why;
    if (igraph_library(why) == nullptr) return igraph_load_failure(why);
    return std::nullopt;
}

NetworkOutputs::NetworkOutputs(const RunSettings& settings, const ProfileMatrix& matrix)
    : settings_(settings), matrix_(matrix) {}

// A report alone is enough, since it shows the clusters too.
bool NetworkOutputs::wanted() const { return !settings_.clusters_path.empty() || wants_report(settings_); }

// Returns the sink the scan must write to. With a report the chain is edge_sink_, top_sink_,
// format_sink; with clusters alone the middle one is left out. The sinks refer to one another
// without owning, so format_sink must outlive their use.
PairSink& NetworkOutputs::wrap(PairSink& format_sink) {
    if (!wanted()) return format_sink;
    PairSink* inner = &format_sink;
    if (wants_report(settings_)) {
        top_sink_ = std::make_unique<TopPairsSink>(format_sink, kTopPairs);
        inner = top_sink_.get();
    }
    // The callback captures this, so the object must stay at the same address until the edges have
    // been handed over.
    edge_sink_ =
        std::make_unique<EdgeListSink>(*inner, [this](EdgeList&& edges) { return take_edges(std::move(edges)); });
    return *edge_sink_;
}

// One seed, given or default, serves both clustering and layout.
Status NetworkOutputs::take_edges(EdgeList&& edges) {
    const std::uint64_t seed = settings_.seed.value_or(kDefaultClusterSeed);
    if (wants_report(settings_)) {
        // Degrees and best pairs are taken before find_gene_clusters, because the edges are moved
        // into that call and cannot be relied on afterwards.
        report_.degree = degrees_of(edges, matrix_.vector_count);
        report_.network_limit = settings_.report_edges;
        report_.network = best_pairs(edges, static_cast<std::size_t>(settings_.report_edges));
    }
    if (Status bad = find_gene_clusters(std::move(edges), matrix_.vector_count, seed, clusters_)) return bad;
    // Comes last because the layout works on the pairs put into report_.network above.
    if (wants_report(settings_)) return lay_out_network(report_, seed);
    return std::nullopt;
}

bool NetworkOutputs::write_cluster_table(ByteWriter& out) const {
    return orvandel::write_cluster_table(out, matrix_, clusters_, settings_.header);
}

// Needs a finished scan that went through wrap() with a report path set: top_sink_ is null
// otherwise, and the clusters and network come from take_edges().
Status NetworkOutputs::write_report(ByteWriter& out, const ReportInputs& inputs) {
    ReportRun& run = report_.run;
    run.version = version_number();
    run.table_path = settings_.matrix_path;
    run.result_path = settings_.output_path;
    run.genes = matrix_.vector_count;
    run.features = matrix_.feature_count;
    run.threshold = settings_.wmi_threshold;
    run.options = result_options_text(settings_);
    run.pairs_scored = inputs.tally.pairs_done;
    run.pairs_below = inputs.tally.pairs_below;
    run.pairs_above = inputs.tally.pairs_above;
    run.pairs_written = inputs.tally.pairs_written;
    run.shard_index = settings_.shard_index;
    run.shard_count = settings_.shard_count;
    // Stored as pointers, not copies, so both objects must live until report_json has run below.
    report_.significance = inputs.significance;
    report_.annotations = inputs.annotations;

    // The best pairs with their cell counts, whatever --details said.
    report_.top_pairs.clear();
    for (const PairRecord& record : top_sink_->best()) {
        RankedPair pair;
        pair.wmi = record.wmi;
        pair.row_a = record.row_a;
        pair.row_b = record.row_b;
        pair.direction = record_direction(record);
        // Counted afresh from the matrix for at most kTopPairs pairs, so the cost does not grow
        // with the number of pairs written.
        const PairCellCounts cells = count_pair_cells(matrix_, record.row_a, record.row_b);
        pair.both = cells.both;
        pair.only_first = cells.only_first;
        pair.only_second = cells.only_second;
        pair.neither = cells.neither;
        pair.p_value = record.p_value;
        pair.q_value = record.q_value;
        report_.top_pairs.push_back(pair);
    }
    // An empty takes_part means no row is left out, so it becomes a 1 for each row: three genes
    // give 1, 1, 1.
    report_.in_network = inputs.request.takes_part.empty()
                             ? std::vector<std::uint8_t>(static_cast<std::size_t>(matrix_.vector_count), 1)
                             : inputs.request.takes_part;
    report_.clusters = &clusters_;

    // Every pair the run scores, below the threshold too.
    if (Status bad = every_pair_histogram(matrix_, inputs.weights, inputs.row_weights, inputs.vector_entropy,
                                          inputs.request, inputs.threads, settings_.kernel, report_.scored))
        return bad;

    if (!write_report_page(out, report_json(report_, matrix_)))
        return side_file_write_failure("Report", out.error_number());
    return std::nullopt;
}

// Empty when no cluster file was asked for, even if clusters were made for the report.
std::optional<ClusterSummary> NetworkOutputs::summary() const {
    if (settings_.clusters_path.empty()) return std::nullopt;
    ClusterSummary summary;
    summary.genes = clusters_.genes;
    summary.components = static_cast<std::int64_t>(clusters_.component_size.size());
    summary.communities = static_cast<std::int64_t>(clusters_.community_size.size());
    // Taking the front as the largest relies on the sizes being listed in descending order. With
    // no components or communities the size is 0, as front() on an empty list would be undefined.
    summary.largest_component = clusters_.component_size.empty() ? 0 : clusters_.component_size.front();
    summary.largest_community = clusters_.community_size.empty() ? 0 : clusters_.community_size.front();
    summary.modularity = clusters_.modularity;
    summary.seed = clusters_.seed;
    return summary;
}

}  // namespace orvandel
