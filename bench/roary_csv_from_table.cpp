// Writes a 0/1 table in the layout of Roary's gene_presence_absence.csv:
// every field quoted, Roary's 14 metadata columns, then one column per
// genome holding a locus tag where the gene is present and nothing where
// it is absent. The same genes and genomes, so the two files score alike.
//   orvandel_roary_csv_from_table TABLE > gene_presence_absence.csv
#include <cstdio>
#include <string>
#include <string_view>

#include "matrix/header_names.h"
#include "matrix/table_loader.h"

using namespace orvandel;

// A CSV field holds a quote as two quotes (labels such as "hdl IVa" do).
static std::string quoted(std::string_view text) {
    std::string field(1, '"');
    for (char c : text) {
        field.push_back(c);
        if (c == '"') field.push_back('"');
    }
    field.push_back('"');
    return field;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TABLE\n", argv[0]);
        return 2;
    }
    ProfileMatrix matrix;
    if (Status bad = load_profile_table(argv[1], matrix)) {
        std::fputs(bad->message.c_str(), stderr);
        return 1;
    }
    const std::vector<std::string> genomes = tsv_feature_names(argv[1], matrix.feature_count);
    std::string text =
        "\"Gene\",\"Non-unique Gene name\",\"Annotation\",\"No. isolates\",\"No. sequences\",\"Avg sequences per "
        "isolate\",\"Genome Fragment\",\"Order within Fragment\",\"Accessory Fragment\",\"Accessory Order with "
        "Fragment\",\"QC\",\"Min group size nuc\",\"Max group size nuc\",\"Avg group size nuc\"";
    for (const std::string& genome : genomes) text += "," + quoted(genome);
    text += "\n";
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        std::int64_t present = 0;
        for (std::int64_t c = 0; c < matrix.feature_count; ++c) present += matrix.cell(r, c) == CellState::present;
        const std::string count = std::to_string(present);
        text += quoted(matrix.label(r)) + ",\"\",\"hypothetical protein\",\"" + count + "\",\"" + count +
                "\",\"1\",\"1\",\"" + std::to_string(r + 1) + "\",\"\",\"\",\"\",\"900\",\"900\",\"900\"";
        for (std::int64_t c = 0; c < matrix.feature_count; ++c) {
            if (matrix.cell(r, c) == CellState::present) {
                char tag[32];
                std::snprintf(tag, sizeof tag, ",\"G%lld_%05lld\"", static_cast<long long>(c + 1),
                              static_cast<long long>(r % 100000));
                text += tag;
            } else {
                text += ",\"\"";
            }
        }
        text += "\n";
        if (text.size() > (1u << 20) || r + 1 == matrix.vector_count) {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
            text.clear();
        }
    }
    if (matrix.vector_count == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
