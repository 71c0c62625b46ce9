// The result as a GraphML document: one node per gene vector that takes
// part, with the node table's facts as typed attributes, then one
// undirected edge per written pair with its WMI (and with the details,
// the direction and the four cell counts; with significance, the p- and
// q-values). Node ids are the gene
// labels themselves, escaped, so that readers (networkx, Cytoscape) name
// the nodes by gene. The label is also the node's "name": libxml2-based
// readers (igraph) hand attribute values over with every "&" as "&#38;",
// element text they give back exact.
//
// Readers expect the nodes before the edges, but a node's degree is known
// only once every edge is out: the edges wait in a spool file and follow
// the nodes when the scan is done. With gzip, the head, the edges' pieces
// and the tail are gzip members (or zstd frames) of their own; the text is
// the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "matrix/failure.h"
#include "output/byte_writer.h"
#include "output/gene_tables.h"
#include "output/pair_sink.h"
#include "output/piece_compression.h"
#include "output/spool_file.h"

namespace orvandel {

// Every node of the graph must get its label through XML exactly, and no
// two nodes may share one: the first label that cannot, as the message
// for the console.
Status check_graphml_labels(const ProfileMatrix& matrix, std::span<const std::uint8_t> in_graph);

// The same for the annotation columns' names and the values of the nodes.
Status check_graphml_annotations(const GeneAnnotations& annotations, const ProfileMatrix& matrix,
                                 std::span<const std::uint8_t> in_graph);

class GraphmlSink final : public PairSink {
public:
    // `in_graph` marks the rows that become nodes; every written pair is
    // between two of them. `genes.degree` must be final when finish runs.
    GraphmlSink(ByteWriter& result, SpoolFile& spool, const GeneFacts& genes,
                std::span<const std::uint8_t> in_graph, bool details, ResultCompression compression,
                bool significance = false)
        : result_(result), spool_(spool), genes_(genes), in_graph_(in_graph), details_(details),
          compression_(compression), significance_(significance) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status emit(std::string_view piece) override;
    Status finish() override;

private:
    Status write_sealed(std::string text);

    ByteWriter& result_;
    SpoolFile& spool_;
    const GeneFacts& genes_;
    std::span<const std::uint8_t> in_graph_;
    bool details_;
    ResultCompression compression_;
    bool significance_;  // the p_value and q_value attributes
};

}  // namespace orvandel
