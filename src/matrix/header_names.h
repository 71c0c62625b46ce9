// The feature labels of a tab-separated table, which the reader does not
// keep (only their number matters to a score), for front ends that show
// the table with its column names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvandel {

// The header line of the file at `path` read again, split as the reader
// splits it; a lone carriage return at its end is no label. Labels "1" to
// feature_count when the file cannot be read again (a pipe) or its header
// does not give feature_count labels.
std::vector<std::string> tsv_feature_names(const std::string& path, std::int64_t feature_count);

// The labels of a header line after its corner field, split as the reader
// splits it; the line's carriage return is no part of the last label.
std::vector<std::string> header_feature_names(std::string_view header);

}  // namespace orvandel
