/*
 * Reads annotation text into flat lists of column names, labels and values, then ties the entries
 * to a matrix's rows by label. The reader takes the text in blocks of whole lines, splits and
 * checks each line, and looks for repeated labels once all are stored. The join relies on that
 * check, since its map keeps one entry per label, and it consumes the entries.
 */
#include "matrix/annotation_file.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "matrix/format_messages.h"
#include "matrix/table_stream.h"

namespace orvandel {

namespace {

// Every field of the line, empty ones included.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        // Without a tab, substr takes the rest of the line. So "a\t\tb" gives a, an empty field
        // and b, and an empty line gives one empty field.
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return;
        line.remove_prefix(tab + 1);
    }
}

Status stream_problem(const TableStream& stream, const std::string& path, std::int64_t line_number) {
    if (stream.found_nul())
        return annotations_read_failure(path, "line " + std::to_string(line_number) + " holds a NUL byte");
    if (!stream.failed()) return std::nullopt;
    if (!stream.corruption().empty()) return annotations_read_failure(path, stream.corruption());
    return annotations_read_failure(path, std::strerror(stream.read_errno()));
}

}  // namespace

Status read_annotation_file(const std::string& path, AnnotationEntries& entries,
                            const std::function<void(std::string_view)>& on_text) {
    entries = AnnotationEntries{};
    TableStream stream;
    if (!stream.open(path)) return annotations_open_failure(path);
    if (stream.encoding() == TableEncoding::packed)
        return annotations_read_failure(path, "it is a packed table, not a text file");
    std::unordered_map<std::string_view, std::int64_t> line_of_label;
    std::vector<std::int64_t> label_lines;
    std::vector<std::string_view> fields;
    std::int64_t line_number = 0;
    std::size_t header_fields = 0;
    const auto read_line = [&](std::string_view line) -> Status {
        ++line_number;
        // Dropped before the split, or it would end up in the last field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        split_fields(line, fields);
        if (line_number == 1) {
            header_fields = fields.size();
            for (std::size_t k = 1; k < fields.size(); ++k) entries.columns.emplace_back(fields[k]);
            return std::nullopt;
        }
        if (fields.size() != header_fields)
            return annotations_field_count_failure(path, line_number, static_cast<std::int64_t>(fields.size()),
                                                   static_cast<std::int64_t>(header_fields));
        if (fields[0].empty()) return annotations_empty_label_failure(path, line_number);
        entries.labels.emplace_back(fields[0]);
        label_lines.push_back(line_number);
        // Values lie entry after entry with no gaps: under a header of 4 fields, those of entry k
        // start at 3 * k.
        for (std::size_t k = 1; k < fields.size(); ++k) entries.values.emplace_back(fields[k]);
        return std::nullopt;
    };
    std::string_view text;
    while (stream.next_lines(text, std::size_t{1} << 20)) {
        if (on_text) on_text(text);
        while (!text.empty()) {
            // A last line without a line break is read too, and a final break adds no empty line.
            const std::size_t newline = text.find('\n');
            if (Status bad = read_line(text.substr(0, newline))) return bad;
            text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        }
    }
    // The loop ends alike at the end of the text and on a failure, so the stream is asked which it
    // was before the text can count as empty.
    if (Status bad = stream_problem(stream, path, line_number + 1)) return bad;
    if (line_number == 0) return annotations_empty_failure(path);
    // The labels' texts no longer move once every entry is in.
    for (std::size_t k = 0; k < entries.labels.size(); ++k) {
        const auto [found, added] = line_of_label.emplace(entries.labels[k], label_lines[k]);
        if (!added) return annotations_duplicate_label_failure(path, entries.labels[k], found->second, label_lines[k]);
    }
    return std::nullopt;
}

GeneAnnotations join_annotations(AnnotationEntries&& entries, const ProfileMatrix& matrix) {
    GeneAnnotations joined;
    std::unordered_map<std::string_view, std::int64_t> entry_of_label;
    entry_of_label.reserve(entries.labels.size());
    for (std::size_t k = 0; k < entries.labels.size(); ++k)
        entry_of_label.emplace(entries.labels[k], static_cast<std::int64_t>(k));
    std::vector<std::uint8_t> matched(entries.labels.size(), 0);
    // The -1 stays for a row whose label has no entry.
    joined.entry_of_row.assign(static_cast<std::size_t>(matrix.vector_count), -1);
    for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
        const auto found = entry_of_label.find(matrix.label(r));
        if (found == entry_of_label.end()) continue;
        joined.entry_of_row[static_cast<std::size_t>(r)] = found->second;
        // A flag, not a tally, so that rows sharing a label mark their entry once.
        matched[static_cast<std::size_t>(found->second)] = 1;
    }
    for (const std::uint8_t hit : matched) joined.unmatched += hit == 0;
    joined.columns = std::move(entries.columns);
    joined.values = std::move(entries.values);
    return joined;
}

}  // namespace orvandel
