// What the run knows of each gene vector besides its pairs: the node
// table, the group table of identical profiles, and the same facts as the
// nodes of a GraphML result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"
#include "network/gene_clusters.h"
#include "output/byte_writer.h"

namespace orvandel {

// All per row, in table order.
struct GeneFacts {
    const ProfileMatrix* matrix = nullptr;
    const std::vector<double>* vector_entropy = nullptr;
    const std::vector<std::int64_t>* representative = nullptr;  // first row of the same profile
    const std::vector<std::int64_t>* degree = nullptr;          // written pairs naming the row
    std::vector<std::int64_t> present;                          // cells exactly 1
    std::vector<std::int64_t> members;                          // rows it represents; 0 if none
    // Pairs are written between representatives only: one node per group.
    bool collapsed = false;
    // Text columns joined on by label, after the others; none when null.
    const GeneAnnotations* annotations = nullptr;
    // With --clusters: final before the GraphML nodes are written.
    const GeneClusters* clusters = nullptr;
};

// `degree` may still be filling when this is made; it is read only when
// a table is written.
GeneFacts make_gene_facts(const ProfileMatrix& matrix, const std::vector<double>& vector_entropy,
                          const std::vector<std::int64_t>& representative,
                          const std::vector<std::int64_t>& degree, bool collapsed);

// The node table's columns after "gene", in order: present, prevalence,
// entropy, degree, representative, and members when collapsed.
enum class GeneColumnId { present, prevalence, entropy, degree, representative, members };
enum class GeneValueKind { count, real, label };
struct GeneColumn {
    GeneColumnId id;
    const char* name;
    GeneValueKind kind;
};
std::vector<GeneColumn> gene_columns(bool collapsed);

// An annotation column that cannot stand beside the node table's own
// columns: its name is one of theirs (or GraphML's "name"), empty, or
// given twice. Gives the name, or nothing when every name can stand.
std::optional<std::string> clashing_annotation_column(const std::vector<std::string>& columns);

// A row's value: counts in decimal, reals as "%.10f" (prevalence is
// present / features, entropy in bits), labels as they are.
void append_gene_value(std::string& out, const GeneFacts& facts, GeneColumnId column, std::int64_t row);

// The rows the node table lists: every row, or only representatives when
// collapsed.
bool listed_in_node_table(const GeneFacts& facts, std::int64_t row);

// "gene\tpresent\t...\n", then one tab-separated line per listed row.
// False when the writer failed (its error number says why).
bool write_node_table(ByteWriter& out, const GeneFacts& facts);

// "representative\tgene\n", then "representative \t gene \n" for every
// row, a representative's own line included.
bool write_group_table(ByteWriter& out, const GeneFacts& facts);

}  // namespace orvandel
