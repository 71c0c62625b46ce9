// How a line of the table splits into fields, in one place for every
// reader of lines (the measuring pass, the filling pass and its fast path).
//
// Fields are maximal runs of bytes other than the tab: a run of tabs is one
// separator, and tabs at either end of a line separate nothing, so there is
// no empty field. A carriage return before the newline is an ordinary byte
// of the last field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvandel {

inline constexpr char kFieldSeparator = '\t';

inline bool is_field_separator(char byte) { return byte == kFieldSeparator; }

// The first byte at or after `pos` that is no separator, or `end`.
inline const char* skip_separators(const char* pos, const char* end) {
    while (pos < end && is_field_separator(*pos)) ++pos;
    return pos;
}

// The next field at or after `pos`, leaving `pos` just past it. False when
// only separators are left.
inline bool next_field(const char*& pos, const char* end, std::string_view& field) {
    pos = skip_separators(pos, end);
    if (pos == end) return false;
    const char* start = pos;
    while (pos < end && !is_field_separator(*pos)) ++pos;
    field = std::string_view(start, static_cast<std::size_t>(pos - start));
    return true;
}

// The number of fields next_field finds in `line`: a field begins wherever
// a byte that is no separator follows a separator or the line's start.
// Written without carried state so that it vectorises.
inline std::int64_t count_fields(std::string_view line) {
    const char* bytes = line.data();
    const std::size_t size = line.size();
    if (size == 0) return 0;
    std::int64_t fields = !is_field_separator(bytes[0]);
    for (std::size_t k = 1; k < size; ++k)
        fields += static_cast<int>(!is_field_separator(bytes[k])) & static_cast<int>(is_field_separator(bytes[k - 1]));
    return fields;
}

// True when the line's last field is a carriage return alone and some field
// comes before it: a CRLF line that ended with a tab, as spreadsheets write
// an empty last cell.
inline bool last_field_is_lone_cr(std::string_view line) {
    const char* const begin = line.data();
    const char* pos = begin + line.size();
    while (pos > begin && is_field_separator(pos[-1])) --pos;
    if (pos == begin || pos[-1] != '\r') return false;
    --pos;  // the carriage return
    if (pos == begin || !is_field_separator(pos[-1])) return false;
    while (pos > begin && is_field_separator(pos[-1])) --pos;
    return pos > begin;
}

// Whether a data line with `value_fields` values fits a header with
// `feature_count` features. A last field that is a carriage return alone
// does not count, on either side, so a CRLF row that ends with a tab fits
// a header that does not, and the other way round.
inline bool value_fields_fit(std::int64_t value_fields, bool line_ends_with_lone_cr,
                             std::int64_t feature_count, bool header_ends_with_lone_cr) {
    return value_fields == feature_count ||
           value_fields - line_ends_with_lone_cr == feature_count - header_ends_with_lone_cr;
}

}  // namespace orvandel
