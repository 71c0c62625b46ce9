// What a run makes of its whole written network: the clusters file (and
// their counts for the summary). The pairs are collected on their way into
// the result, then clustered once the scan is over.
#pragma once

#include <memory>
#include <optional>

#include "matrix/profile_matrix.h"
#include "network/edge_list.h"
#include "network/gene_clusters.h"
#include "output/byte_writer.h"
#include "output/run_summary.h"
#include "run/run_settings.h"

namespace orvandel {

// Before any file is opened: a table the network's edge list can hold.
Status check_network_size(const RunSettings& settings, std::int64_t row_count);

class NetworkOutputs {
public:
    NetworkOutputs(const RunSettings& settings, const ProfileMatrix& matrix);

    // Whether the run needs its network at all.
    bool wanted() const;
    // Wraps the sink of the result's format; clusters are known before
    // that sink finishes.
    PairSink& wrap(PairSink& format_sink);
    // Filled once the scan is over; null without clusters.
    const GeneClusters* clusters() const { return wanted() ? &clusters_ : nullptr; }

    // After the scan: the clusters file (open when asked for).
    bool write_cluster_table(ByteWriter& out) const;
    std::optional<ClusterSummary> summary() const;

private:
    Status take_edges(EdgeList&& edges);

    const RunSettings& settings_;
    const ProfileMatrix& matrix_;
    GeneClusters clusters_;
    std::unique_ptr<EdgeListSink> sink_;
};

}  // namespace orvandel
