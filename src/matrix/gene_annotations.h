// Named text columns about the genes of a table (product, COG, ...), each
// gene's values found by its label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvandel {

// Annotation entries as they are read, before they meet a table.
struct AnnotationEntries {
    std::vector<std::string> columns;  // the names after the label's
    std::vector<std::string> labels;   // one per entry, in file order
    std::vector<std::string> values;   // columns.size() per entry, entry by entry
};

// Annotations joined onto the rows of a table.
struct GeneAnnotations {
    std::vector<std::string> columns;
    std::vector<std::string> values;         // columns.size() per entry
    std::vector<std::int64_t> entry_of_row;  // per table row: its entry, or -1 when it has none
    std::int64_t unmatched = 0;              // entries whose label names no gene of the table

    bool annotates(std::int64_t row) const { return entry_of_row[static_cast<std::size_t>(row)] >= 0; }
    std::string_view value(std::int64_t row, std::size_t column) const {
        return values[static_cast<std::size_t>(entry_of_row[static_cast<std::size_t>(row)]) * columns.size() + column];
    }
};

}  // namespace orvandel
