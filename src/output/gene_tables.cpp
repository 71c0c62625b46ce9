/*
 * Gathers per-row facts about the gene vectors and writes them as tab-separated tables.
 * make_gene_facts counts what can be counted early and keeps pointers to the rest; gene_columns
 * then fixes which columns exist and in what order, and append_gene_value formats one cell. Both
 * tables go through write_rows, which collects lines into large chunks for the ByteWriter. A true
 * result means the writer took the bytes, some of which may still sit in its buffer until it is
 * flushed or closed.
 */
#include "output/gene_tables.h"

#include <algorithm>
#include <bit>

#include "matrix/identical_profiles.h"
#include "output/number_format.h"

namespace orvandel {

// The facts hold the addresses of these arguments, so the matrix and the three vectors must
// outlive them. A later change to `degree` shows through the pointer, whereas `present` and
// `members` are fixed here. `annotations` and `clusters` stay null until the caller sets them.
GeneFacts make_gene_facts(const ProfileMatrix& matrix, const std::vector<double>& vector_entropy,
                          const std::vector<std::int64_t>& representative,
                          const std::vector<std::int64_t>& degree, bool collapsed) {
    GeneFacts facts;
    facts.matrix = &matrix;
    facts.vector_entropy = &vector_entropy;
    facts.representative = &representative;
    facts.degree = &degree;
    facts.collapsed = collapsed;
    facts.present.resize(static_cast<std::size_t>(matrix.vector_count));
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        const std::uint64_t* row = matrix.present_row(r);
        std::int64_t ones = 0;
        // Whole words are counted, so unused bits after the last feature must be 0. Words with 3
        // and 1 bits set give 4.
        for (std::int64_t w = 0; w < matrix.words_per_row; ++w) ones += std::popcount(row[w]);
        facts.present[r] = ones;
    }
    facts.members = count_group_members(representative);
    return facts;
}

std::vector<GeneColumn> gene_columns(bool collapsed) {
    std::vector<GeneColumn> columns = {{GeneColumnId::present, "present", GeneValueKind::count},
                                       {GeneColumnId::prevalence, "prevalence", GeneValueKind::real},
                                       {GeneColumnId::entropy, "entropy", GeneValueKind::real},
                                       {GeneColumnId::degree, "degree", GeneValueKind::count},
                                       {GeneColumnId::representative, "representative", GeneValueKind::label}};
    if (collapsed) columns.push_back({GeneColumnId::members, "members", GeneValueKind::count});
    return columns;
}

void append_gene_value(std::string& out, const GeneFacts& facts, GeneColumnId column, std::int64_t row) {
    switch (column) {
        case GeneColumnId::present: out += std::to_string(facts.present[row]); break;
        case GeneColumnId::prevalence:
            // Both counts are converted before dividing, since an integer division would drop the
            // fraction: 3 present of 8 features gives 0.3750000000.
            append_fixed10(out, static_cast<double>(facts.present[row]) /
                                    static_cast<double>(facts.matrix->feature_count));
            break;
        case GeneColumnId::entropy: append_fixed10(out, (*facts.vector_entropy)[row]); break;
        case GeneColumnId::degree: out += std::to_string((*facts.degree)[row]); break;
        // The stored value is a row index; what gets written is that row's label.
        case GeneColumnId::representative: out.append(facts.matrix->label((*facts.representative)[row])); break;
        case GeneColumnId::members: out += std::to_string(facts.members[row]); break;
    }
}

std::optional<std::string> clashing_annotation_column(const std::vector<std::string>& columns) {
    std::vector<std::string> taken = {"gene", "name"};
    // Asking for the collapsed set reserves "members" too, so whether a name is accepted does not
    // depend on collapsing.
    for (const GeneColumn& column : gene_columns(true)) taken.emplace_back(column.name);
    for (const std::string& name : columns) {
        // An accepted name joins `taken`, which is how a second copy of it is caught. An empty
        // name comes back as an optional holding an empty string, so callers must test the
        // optional and not its text.
        if (name.empty() || std::find(taken.begin(), taken.end(), name) != taken.end()) return name;
        taken.push_back(name);
    }
    return std::nullopt;
}

bool listed_in_node_table(const GeneFacts& facts, std::int64_t row) {
    // If rows 2, 5 and 9 share a profile and 2 represents them, only row 2 passes when collapsed.
    return !facts.collapsed || (*facts.representative)[row] == row;
}

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Lines made by `append_row` for the rows `listed` picks, in chunks.
template <typename Listed, typename AppendRow>
bool write_rows(ByteWriter& out, std::string text, std::int64_t rows, Listed&& listed, AppendRow&& append_row) {
    // `text` arrives holding the header, which therefore goes out even when no row is listed.
    for (std::int64_t r = 0; r < rows; ++r) {
        if (!listed(r)) continue;
        append_row(text, r);
        // The size is checked after a whole line is added, so a chunk ends at a line end and may
        // run past kChunk by part of a line.
        if (text.size() >= kChunk) {
            if (!out.write(text)) return false;
            text.clear();
        }
    }
    return out.write(text);
}

}  // namespace

bool write_node_table(ByteWriter& out, const GeneFacts& facts) {
    // The header and the rows walk this same list, which keeps names and values in line.
    const std::vector<GeneColumn> columns = gene_columns(facts.collapsed);
    std::string header = "gene";
    for (const GeneColumn& column : columns) header += std::string("\t") + column.name;
    const GeneAnnotations* annotations = facts.annotations;
    if (annotations != nullptr)
        for (const std::string& name : annotations->columns) header += "\t" + name;
    header += "\n";
    return write_rows(
        out, std::move(header), facts.matrix->vector_count,
        [&](std::int64_t row) { return listed_in_node_table(facts, row); },
        [&](std::string& text, std::int64_t row) {
            text.append(facts.matrix->label(row));
            for (const GeneColumn& column : columns) {
                text.push_back('\t');
                append_gene_value(text, facts, column.id, row);
            }
            if (annotations != nullptr) {
                const bool annotated = annotations->annotates(row);
                for (std::size_t k = 0; k < annotations->columns.size(); ++k) {
                    text.push_back('\t');
                    // A row without annotations still gets its tabs, so each line has as many
                    // fields as the header.
                    if (annotated) text.append(annotations->value(row, k));
                }
            }
            text.push_back('\n');
        });
}

// Lines follow table order and are not sorted by group: rows A, B, C with C represented by A give
// "A A", "B B", "A C".
bool write_group_table(ByteWriter& out, const GeneFacts& facts) {
    return write_rows(
        out, "representative\tgene\n", facts.matrix->vector_count, [](std::int64_t) { return true; },
        [&](std::string& text, std::int64_t row) {
            text.append(facts.matrix->label((*facts.representative)[row]));
            text.push_back('\t');
            text.append(facts.matrix->label(row));
            text.push_back('\n');
        });
}

}  // namespace orvandel
