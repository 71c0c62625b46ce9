// The console texts for tables in the other layouts (--format) and for
// annotation files that cannot be used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "matrix/failure.h"
#include "matrix/table_format.h"

namespace orvandel {

// The format is the one asked for on the command line, not the one found in the file.
Failure packed_with_format_failure(const std::string& path, TableFormat format);

// roary-csv
Failure csv_field_count_failure(const std::string& path, std::int64_t line, std::int64_t fields,
                                std::int64_t header_fields);
// Pass the line where the quoted field opens: the field may run over many line breaks, so reading
// can stop far below it.
Failure csv_unterminated_quote_failure(const std::string& path, std::int64_t line);
// Concerns a field that began without a quote; the next one concerns a field that began with one
// and has already closed it.
Failure csv_stray_quote_failure(const std::string& path, std::int64_t line, std::int64_t column);
Failure csv_text_after_quote_failure(const std::string& path, std::int64_t line, std::int64_t column);
Failure csv_no_gene_column_failure(const std::string& path);
// Pass the earlier position first, as the message lists them in that order.
Failure duplicate_column_failure(const std::string& path, std::string_view name, std::int64_t first_column,
                                 std::int64_t column);
// For rows of the table; annotation files have their own version below, under a different heading.
Failure empty_label_failure(const std::string& path, std::int64_t line);
// The characters meant are the ones breaks_a_line looks for: tab, line feed and carriage return.
Failure label_breaks_lines_failure(const std::string& path, std::int64_t line, std::string_view label);
// Here the column is a name, not a position as in the CSV quote failures.
Failure annotation_breaks_lines_failure(const std::string& path, std::int64_t line, std::string_view column);

// counts
Failure count_cell_failure(const std::string& path, std::int64_t line, std::int64_t column, std::string_view field);

// pairs
Failure pair_line_failure(const std::string& path, std::int64_t line, std::int64_t fields);

// --annotations
Failure annotations_open_failure(const std::string& path);
// For a file that did open but could not be read through.
Failure annotations_read_failure(const std::string& path, const std::string& why);
Failure annotations_empty_failure(const std::string& path);
Failure annotations_field_count_failure(const std::string& path, std::int64_t line, std::int64_t fields,
                                        std::int64_t header_fields);
Failure annotations_empty_label_failure(const std::string& path, std::int64_t line);
// The earlier line goes first, so the user can compare the two entries in file order.
Failure annotations_duplicate_label_failure(const std::string& path, std::string_view label, std::int64_t first_line,
                                            std::int64_t line);
Failure annotations_column_name_failure(const std::string& path, std::string_view name, const char* why);

// Bytes outside printable ASCII as \xHH, so that a message shows them.
std::string shown_text(std::string_view text);

}  // namespace orvandel
