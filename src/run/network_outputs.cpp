#include "run/network_outputs.h"

#include <algorithm>

#include "network/cluster_table.h"

namespace orvandel {

Status check_network_size(const RunSettings& settings, std::int64_t row_count) {
    if (settings.clusters_path.empty() || row_count <= kMaxEdgeRows) return std::nullopt;
    return Failure{"\nClusters Error: the table has " + std::to_string(row_count) + " genes; clusters take at most " +
                   std::to_string(kMaxEdgeRows) + "\n"};
}

NetworkOutputs::NetworkOutputs(const RunSettings& settings, const ProfileMatrix& matrix)
    : settings_(settings), matrix_(matrix) {}

bool NetworkOutputs::wanted() const { return !settings_.clusters_path.empty(); }

PairSink& NetworkOutputs::wrap(PairSink& format_sink) {
    if (!wanted()) return format_sink;
    sink_ = std::make_unique<EdgeListSink>(format_sink, [this](EdgeList&& edges) { return take_edges(std::move(edges)); });
    return *sink_;
}

Status NetworkOutputs::take_edges(EdgeList&& edges) {
    return find_gene_clusters(std::move(edges), matrix_.vector_count, settings_.seed.value_or(kDefaultClusterSeed),
                              clusters_);
}

bool NetworkOutputs::write_cluster_table(ByteWriter& out) const {
    return orvandel::write_cluster_table(out, matrix_, clusters_, settings_.header);
}

std::optional<ClusterSummary> NetworkOutputs::summary() const {
    if (!wanted()) return std::nullopt;
    ClusterSummary summary;
    summary.genes = clusters_.genes;
    summary.components = static_cast<std::int64_t>(clusters_.component_size.size());
    summary.communities = static_cast<std::int64_t>(clusters_.community_size.size());
    summary.largest_component = clusters_.component_size.empty() ? 0 : clusters_.component_size.front();
    summary.largest_community = clusters_.community_size.empty() ? 0 : clusters_.community_size.front();
    summary.modularity = clusters_.modularity;
    summary.seed = clusters_.seed;
    return summary;
}

}  // namespace orvandel
