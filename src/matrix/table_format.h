// The text layouts a table may come in besides the tab-separated 0/1
// table, and what each needs to be read. Whatever the layout, the reading
// gives the same ProfileMatrix that the equivalent 0/1 table would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvandel {

enum class TableFormat {
    tsv,        // the tab-separated table of 0/1 values
    roary_csv,  // gene_presence_absence.csv: a non-empty cell is present
    counts,     // gene counts per genome: a count of at least min_count is present
    pairs,      // gene<TAB>genome, one line per presence
};

// The option's names: "tsv", "roary-csv", "counts", "pairs".
std::optional<TableFormat> table_format_named(std::string_view name);
const char* table_format_name(TableFormat format);
// "tsv, roary-csv, counts or pairs"
std::string table_format_names();

}  // namespace orvandel
