// What a run makes of its whole written network: the clusters file and
// the HTML report. The pairs are collected on their way into the result,
// then clustered (and, for the report, ranked and laid out) once the scan
// is over, before the result's format finishes.
#pragma once

#include <memory>
#include <optional>

#include "matrix/profile_matrix.h"
#include "network/edge_list.h"
#include "network/gene_clusters.h"
#include "output/byte_writer.h"
#include "output/run_summary.h"
#include "output/significance_summary.h"
#include "report/report_data.h"
#include "report/top_pairs_sink.h"
#include "run/run_settings.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel {

// Before any file is opened: a table the network's edge list can hold,
// and the igraph library at hand.
Status check_network_outputs(const RunSettings& settings, std::int64_t row_count);

// What the report shows of a run besides its network, once the scan is over.
struct ReportInputs {
    int threads = 1;
    const FeatureWeights& weights;
    const RowWeights& row_weights;
    const std::vector<double>& vector_entropy;
    const ScanRequest& request;
    const PairTally& tally;
    const SignificanceFacts* significance = nullptr;
    const GeneAnnotations* annotations = nullptr;
};

class NetworkOutputs {
public:
    NetworkOutputs(const RunSettings& settings, const ProfileMatrix& matrix);

    // Whether the run needs its network at all.
    bool wanted() const;
    // Wraps the sink of the result's format; clusters are known before
    // that sink finishes.
    PairSink& wrap(PairSink& format_sink);
    // For the GraphML nodes: filled once the scan is over; null without
    // --clusters.
    const GeneClusters* clusters() const { return settings_.clusters_path.empty() ? nullptr : &clusters_; }

    // After the scan: the clusters file, and the report page.
    bool write_cluster_table(ByteWriter& out) const;
    Status write_report(ByteWriter& out, const ReportInputs& inputs);
    std::optional<ClusterSummary> summary() const;

private:
    Status take_edges(EdgeList&& edges);

    const RunSettings& settings_;
    const ProfileMatrix& matrix_;
    GeneClusters clusters_;
    ReportData report_;
    std::unique_ptr<TopPairsSink> top_sink_;
    std::unique_ptr<EdgeListSink> edge_sink_;
};

}  // namespace orvandel
