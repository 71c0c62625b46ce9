/*
 * Builds a GraphML document whose edges are produced before its nodes can be written. Encoders
 * turn pairs into edge text and compress each piece, emit puts the pieces in the spool, and finish
 * writes the head with the nodes, copies the spool after it and closes the document with the tail.
 * Labels and annotation texts are escaped on the way, but characters XML cannot carry and
 * duplicate labels are caught only by the two check functions, which have to pass first for the
 * document to be sound.
 */
#include "output/graphml_sink.h"

#include <string_view>
#include <unordered_map>

#include "output/number_format.h"
#include "output/output_messages.h"
#include "output/result_lines.h"
#include "output/xml_text.h"

namespace orvandel {

namespace {

const char* graphml_type(GeneValueKind kind) {
    switch (kind) {
        case GeneValueKind::count: return "int";
        case GeneValueKind::real: return "double";
        case GeneValueKind::label: return "string";
    }
    return "string";
}

// `name` serves as both id and attr.name and is appended unescaped, so it must be a fixed name
// that needs no escaping. Annotation columns, whose names come from outside, are declared
// separately in graphml_head.
void append_key(std::string& out, const char* name, const char* domain, const char* type) {
    out += "  <key id=\"";
    out += name;
    out += "\" for=\"";
    out += domain;
    out += "\" attr.name=\"";
    out += name;
    out += "\" attr.type=\"";
    out += type;
    out += "\"/>\n";
}

// The edge attributes after wmi that --details adds, all counts but the
// first.
constexpr const char* kDetailKeys[] = {"direction", "both", "only_first", "only_second", "neither"};

// With --clusters, the nodes that have a pair also get these.
constexpr const char* kClusterKeys[] = {"component", "component_size", "community", "community_size"};

void append_cluster_data(std::string& out, const GeneClusters& clusters, std::int64_t row) {
    // A node outside the clusters gets no such elements at all, rather than zeros.
    if (!clusters.has(row)) return;
    const std::int64_t component = clusters.component[row];
    const std::int64_t community = clusters.community[row];
    // Component and community numbers start at 1 while the size vectors start at 0: the size of
    // component 3 is component_size[2]. The order here must match kClusterKeys.
    const std::int64_t values[] = {component, clusters.component_size[component - 1], community,
                                   clusters.community_size[community - 1]};
    for (std::size_t k = 0; k < 4; ++k) {
        out += "<data key=\"";
        out += kClusterKeys[k];
        out += "\">";
        out += std::to_string(values[k]);
        out += "</data>";
    }
}

// The document up to the first edge, nodes included.
std::string graphml_head(const GeneFacts& genes, std::span<const std::uint8_t> in_graph, bool details,
                         bool significance) {
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://graphml.graphdrawing.org/xmlns "
        "http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd\">\n";
    const std::vector<GeneColumn> columns = gene_columns(genes.collapsed);
    append_key(head, "name", "node", "string");
    for (const GeneColumn& column : columns) append_key(head, column.name, "node", graphml_type(column.kind));
    const GeneAnnotations* annotations = genes.annotations;
    if (annotations != nullptr)
        for (std::size_t k = 0; k < annotations->columns.size(); ++k) {
            // The column's own name may hold characters unfit for an id, so it goes only into
            // attr.name, and the id is a number counted from 1: the first column is "annotation1".
            // The node loop must build the same ids for its data to find their keys.
            head += "  <key id=\"annotation" + std::to_string(k + 1) + "\" for=\"node\" attr.name=\"";
            append_xml_escaped(head, annotations->columns[k]);
            head += "\" attr.type=\"string\"/>\n";
        }
    if (genes.clusters != nullptr)
        for (const char* key : kClusterKeys) append_key(head, key, "node", "int");
    append_key(head, "wmi", "edge", "double");
    // The comparison is between pointers, not texts; it works because `key` is copied from that
    // same array.
    if (details)
        for (const char* key : kDetailKeys) append_key(head, key, "edge", key == kDetailKeys[0] ? "string" : "int");
    if (significance) {
        append_key(head, "p_value", "edge", "double");
        append_key(head, "q_value", "edge", "double");
    }
    // The graph element is left open here: the spooled edges follow, and kTail closes both
    // elements.
    head += "  <graph id=\"G\" edgedefault=\"undirected\">\n";
    for (std::int64_t row = 0; row < genes.matrix->vector_count; ++row) {
        // `in_graph` is indexed by row and so needs an entry for each row of the matrix.
        if (!in_graph[row]) continue;
        head += "    <node id=\"";
        append_xml_escaped(head, genes.matrix->label(row));
        head += "\"><data key=\"name\">";
        append_xml_escaped(head, genes.matrix->label(row));
        head += "</data>";
        for (const GeneColumn& column : columns) {
            head += "<data key=\"";
            head += column.name;
            head += "\">";
            // The value is formed on its own first because it may be a label, which needs
            // escaping; append_gene_value writes labels as they are.
            std::string value;
            append_gene_value(value, genes, column.id, row);
            append_xml_escaped(head, value);
            head += "</data>";
        }
        // A gene without an entry has no value, rather than an empty one.
        if (annotations != nullptr && annotations->annotates(row))
            for (std::size_t k = 0; k < annotations->columns.size(); ++k) {
                head += "<data key=\"annotation" + std::to_string(k + 1) + "\">";
                append_xml_escaped(head, annotations->value(row, k));
                head += "</data>";
            }
        // Cluster values are read while the head is built, so they must be final before finish
        // runs.
        if (genes.clusters != nullptr) append_cluster_data(head, *genes.clusters, row);
        head += "</node>\n";
    }
    return head;
}

constexpr std::string_view kTail = "  </graph>\n</graphml>\n";

class GraphmlEdgeEncoder final : public PairEncoder {
public:
    GraphmlEdgeEncoder(const ProfileMatrix& matrix, bool details, bool significance, ResultCompression compression)
        : matrix_(matrix), details_(details), significance_(significance), compressor_(compression) {}

    // Appends plain text only; compression waits for seal, so small additions end up in one
    // compressed piece.
    void add(std::span<const PairRecord> records, std::string& out) override {
        for (const PairRecord& pair : records) {
            out += "    <edge source=\"";
            append_xml_escaped(out, matrix_.label(pair.row_a));
            out += "\" target=\"";
            append_xml_escaped(out, matrix_.label(pair.row_b));
            out += "\"><data key=\"wmi\">";
            append_fixed10(out, pair.wmi);
            out += "</data>";
            if (details_) append_details(pair, out);
            if (significance_) append_significance(pair, out);
            out += "</edge>\n";
        }
    }

    // Compresses the whole of `out` in place, so no more edges may be added to that string
    // afterwards. An empty piece stays empty instead of becoming a compressed unit with nothing in
    // it.
    Status seal(std::string& out) override {
        if (out.empty() || compressor_.compress(out)) return std::nullopt;
        return compression_failure(result_compression_name(compressor_.kind()));
    }

private:
    static void append_details(const PairRecord& pair, std::string& out) {
        out += "<data key=\"direction\">";
        out.push_back(direction_sign(pair.direction));
        out += "</data>";
        // Same order as kDetailKeys from its second entry on, hence the k + 1 below; the first
        // entry, the direction, is written above.
        const std::int64_t counts[] = {pair.both, pair.only_first, pair.only_second, pair.neither};
        for (std::size_t k = 0; k < 4; ++k) {
            out += "<data key=\"";
            out += kDetailKeys[k + 1];
            out += "\">";
            out += std::to_string(counts[k]);
            out += "</data>";
        }
    }

    static void append_significance(const PairRecord& pair, std::string& out) {
        out += "<data key=\"p_value\">";
        append_scientific6(out, pair.p_value);
        out += "</data><data key=\"q_value\">";
        append_scientific6(out, pair.q_value);
        out += "</data>";
    }

    const ProfileMatrix& matrix_;
    bool details_;
    bool significance_;
    PieceCompressor compressor_;
};

}  // namespace

// Goes through the rows in order and stops at the first one with either problem. Rows that are not
// nodes are skipped, so a label they share with a node does no harm.
Status check_graphml_labels(const ProfileMatrix& matrix, std::span<const std::uint8_t> in_graph) {
    // The keys are views, not copies, so the label text must stay in place while the check runs.
    std::unordered_map<std::string_view, std::int64_t> first_row;
    for (std::int64_t row = 0; row < matrix.vector_count; ++row) {
        if (!in_graph[row]) continue;
        const std::string_view label = matrix.label(row);
        if (const auto problem = find_xml_text_problem(label))
            return graphml_label_failure(label, row, problem->offset, problem->not_utf8);
        // emplace leaves an existing entry alone: if rows 2 and 7 share a label, row 7 is not
        // added and found->second is still 2, which lets the message name both rows.
        const auto [found, added] = first_row.emplace(label, row);
        if (!added) return graphml_duplicate_label_failure(label, found->second, row);
    }
    return std::nullopt;
}

Status check_graphml_annotations(const GeneAnnotations& annotations, const ProfileMatrix& matrix,
                                 std::span<const std::uint8_t> in_graph) {
    // Column names are checked whichever rows are nodes, since graphml_head declares a key for
    // each; they belong to no gene, so the label passed is empty.
    for (const std::string& name : annotations.columns)
        if (const auto problem = find_xml_text_problem(name))
            return graphml_annotation_failure(name, "", problem->offset, problem->not_utf8);
    for (std::int64_t row = 0; row < matrix.vector_count; ++row) {
        // The same two conditions decide in graphml_head whether a row's annotation values are
        // written, so the check covers just the values that reach the document.
        if (!in_graph[row] || !annotations.annotates(row)) continue;
        for (std::size_t k = 0; k < annotations.columns.size(); ++k) {
            const std::string_view value = annotations.value(row, k);
            if (const auto problem = find_xml_text_problem(value))
                return graphml_annotation_failure(value, matrix.label(row), problem->offset, problem->not_utf8);
        }
    }
    return std::nullopt;
}

std::unique_ptr<PairEncoder> GraphmlSink::make_encoder() {
    return std::make_unique<GraphmlEdgeEncoder>(*genes_.matrix, details_, significance_, compression_);
}

// The piece was already compressed by its encoder's seal and goes to the spool as it is; the
// result itself stays untouched until finish.
Status GraphmlSink::emit(std::string_view piece) {
    if (!spool_.writer().write(piece)) return result_write_failure(spool_.writer().error_number());
    return std::nullopt;
}

// Takes the text by value because it is compressed in place. Each call makes a compressed unit of
// its own, which can stand before or after the edge pieces.
Status GraphmlSink::write_sealed(std::string text) {
    if (!PieceCompressor(compression_).compress(text)) return compression_failure(result_compression_name(compression_));
    if (!result_.write(text)) return result_write_failure(result_.error_number());
    return std::nullopt;
}

Status GraphmlSink::finish() {
    // The head is built only now, when the degrees are final. A failure at any of the three steps
    // ends the work, so the tail never follows an incomplete body. The result is not closed here:
    // the short tail can remain in the writer's buffer, and its owner still has to flush or close
    // it and check the outcome.
    if (Status bad = write_sealed(graphml_head(genes_, in_graph_, details_, significance_))) return bad;
    if (!spool_.copy_to(result_)) return result_write_failure(spool_.error_number());
    return write_sealed(std::string(kTail));
}

}  // namespace orvandel
