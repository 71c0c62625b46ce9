// What the HTML report shows, gathered from a run: the written network's
// strongest pairs, degrees and communities, and the scores of every pair
// the run scored. Turned into one JSON object for the page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "network/edge_list.h"
#include "network/gene_clusters.h"
#include "matrix/gene_annotations.h"
#include "output/score_histogram.h"
#include "output/significance_summary.h"

namespace orvandel {

// A written pair, as the report ranks and shows it.
struct RankedPair {
    double wmi = 0;
    std::int64_t row_a = 0, row_b = 0;
    PairDirection direction = PairDirection::neither;
    std::int64_t both = 0, only_first = 0, only_second = 0, neither = 0;  // filled for the top pairs
    double p_value = 0, q_value = 0;  // with p-values, for the top pairs
};

// Pairs with a higher score first; among equal scores the earlier in table
// order. NaN scores are not ranked.
bool ranks_before(const RankedPair& x, const RankedPair& y);

// The k best of `edges`, best first.
std::vector<RankedPair> best_pairs(const EdgeList& edges, std::size_t k);

// Written pairs per row.
std::vector<std::int64_t> degrees_of(const EdgeList& edges, std::int64_t row_count);

struct ReportRun {
    std::string version;
    std::string table_path;
    std::string result_path;
    std::int64_t genes = 0, features = 0;
    double threshold = 0;
    std::string options;  // every option given, as the command line had them
    std::int64_t pairs_scored = 0, pairs_below = 0, pairs_above = 0, pairs_written = 0;
    std::int64_t shard_index = 1, shard_count = 1;
};

struct ReportData {
    ReportRun run;
    ScoreHistogram scored;                 // every pair the run scored
    std::vector<std::uint8_t> in_network;  // rows that can have a pair (the degree plots' genes)
    std::vector<std::int64_t> degree;      // per row
    std::vector<RankedPair> top_pairs;     // with their cell counts
    std::vector<RankedPair> network;       // the strongest pairs, for the network view
    std::int64_t network_limit = 0;
    // Positions of the network's nodes, by row, from igraph's
    // Fruchterman-Reingold layout; empty when none could be made.
    std::vector<std::int64_t> network_rows;
    std::vector<double> network_x, network_y;
    const GeneClusters* clusters = nullptr;
    const SignificanceFacts* significance = nullptr;  // with p-values
    const GeneAnnotations* annotations = nullptr;     // when given
};

// Lays the network's pairs out: fills network_rows and the positions.
Status lay_out_network(ReportData& data, std::uint64_t seed);

// One JSON object, with every "<" written as \u003c so that the text can
// stand inside a script element.
std::string report_json(const ReportData& data, const ProfileMatrix& matrix);

}  // namespace orvandel
