/*
 * Maps table formats to their option names and back, with table_format_name as the one source of
 * the spellings.
 */
#include "matrix/table_format.h"

namespace orvandel {

namespace {
// Both the lookup by name and the listing walk this array, so a format left out of it could be
// neither chosen nor listed.
constexpr TableFormat kFormats[] = {TableFormat::tsv, TableFormat::roary_csv, TableFormat::counts,
                                    TableFormat::pairs};
}

const char* table_format_name(TableFormat format) {
    switch (format) {
        case TableFormat::tsv: return "tsv";
        case TableFormat::roary_csv: return "roary-csv";
        case TableFormat::counts: return "counts";
        case TableFormat::pairs: return "pairs";
    }
    return "tsv";
}

std::optional<TableFormat> table_format_named(std::string_view name) {
    for (const TableFormat format : kFormats)
        if (name == table_format_name(format)) return format;
    return std::nullopt;
}

std::string table_format_names() {
    std::string names;
    const std::size_t count = sizeof kFormats / sizeof kFormats[0];
    for (std::size_t k = 0; k < count; ++k) {
        // With four names, k = 1 and 2 get a comma and k = 3 gets "or".
        if (k > 0) names += k + 1 == count ? " or " : ", ";
        names += table_format_name(kFormats[k]);
    }
    return names;
}

}  // namespace orvandel
