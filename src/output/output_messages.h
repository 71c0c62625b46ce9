// The console texts for output that could not be written, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "matrix/failure.h"

namespace orvandel {

Failure result_write_failure(int error_number);
Failure console_write_failure(int error_number);
Failure compression_failure(const char* codec);  // "gzip" or "zstd"

// A gene label that a GraphML file cannot hold exactly: the byte at
// `offset` is no UTF-8 or a character XML 1.0 does not allow.
Failure graphml_label_failure(std::string_view label, std::int64_t row, std::size_t offset, bool not_utf8);
// Two nodes of one GraphML file with the same label.
Failure graphml_duplicate_label_failure(std::string_view label, std::int64_t first_row, std::int64_t row);

// An annotation column's name (gene empty) or a gene's annotation value
// that a GraphML file cannot hold exactly.
Failure graphml_annotation_failure(std::string_view text, std::string_view gene, std::size_t offset, bool not_utf8);

// The node and group tables beside the result (`what` is "Nodes" or
// "Groups").
Failure side_file_open_failure(const char* what, int error_number);
Failure side_file_write_failure(const char* what, int error_number);

}  // namespace orvandel
