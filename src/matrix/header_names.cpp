/*
 * Reads a table's feature names back from its header line, splitting at the fields and dropping
 * the corner one. When the file cannot be read again or the count disagrees, numbers stand in for
 * the names.
 */
#include "matrix/header_names.h"

#include <string_view>
#include <sys/stat.h>

#include "matrix/table_fields.h"
#include "matrix/table_stream.h"

namespace orvandel {

std::vector<std::string> tsv_feature_names(const std::string& path, std::int64_t feature_count) {
    std::vector<std::string> names;
    struct stat info;
    TableStream stream;
    std::string_view header;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && stream.open(path) &&
        stream.encoding() != TableEncoding::packed && stream.next_line(header))
        names = header_feature_names(header);
    // All or nothing: two names for three features are discarded, giving "1", "2" and "3".
    if (static_cast<std::int64_t>(names.size()) == feature_count) return names;
    names.clear();
    for (std::int64_t k = 1; k <= feature_count; ++k) names.push_back(std::to_string(k));
    return names;
}

std::vector<std::string> header_feature_names(std::string_view header) {
    std::vector<std::string> names;
    const char* pos = header.data();
    std::string_view field;
    for (bool corner = true; next_field(pos, header.data() + header.size(), field); corner = false)
        if (!corner) names.emplace_back(field);
    // A tab right before a CRLF ending leaves a last field of only "\r". It must go first, or the
    // next line would turn it into an empty name.
    if (!names.empty() && names.back() == "\r") names.pop_back();
    if (!names.empty() && names.back().ends_with('\r')) names.back().pop_back();
    return names;
}

}  // namespace orvandel
