/*
 * Turns a table of counts into presence bits, a row per line and a genome per column. The header
 * fixes the genome names and the number of fields, which the data lines must match, with a last
 * Total column set aside. Rows gather in a PresenceRows and reach the matrix only at the end, so a
 * failure on the way leaves it empty.
 */
#include "matrix/count_table_reader.h"

#include <string_view>
#include <unordered_map>

#include "matrix/format_messages.h"
#include "matrix/format_reading.h"
#include "matrix/presence_rows.h"
#include "matrix/table_fields.h"

namespace orvandel {

namespace {

std::string_view without_final_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// A whole number of decimal digits only, saturating far above any count.
bool read_count(std::string_view field, std::int64_t& count) {
    if (field.empty()) return false;
    constexpr std::int64_t kCap = std::int64_t{1} << 62;
    count = 0;
    for (const char c : field) {
        // Signs, spaces and decimal points stop here, so -1 and 1.5 are refused, while 007 reads
        // as 7.
        if (c < '0' || c > '9') return false;
        if (count < kCap) count = count * 10 + (c - '0');
    }
    return true;
}

}  // namespace

Status read_count_table(TableStream& stream, const std::string& display_path, std::int64_t min_count,
                        ProfileMatrix& matrix, std::vector<std::string>* genome_names) {
    matrix = ProfileMatrix{};
    std::string_view line;
    if (!stream.next_line(line)) {
        if (Status bad = stream_end_status(stream, display_path, 1)) return bad;
        return empty_file_failure(display_path);
    }
    // The header: a corner, then the genomes, and perhaps Total.
    std::int64_t header_fields = 0;
    std::vector<std::string> names;
    {
        const std::string_view header = without_final_cr(line);
        std::unordered_map<std::string_view, std::int64_t> seen;
        const char* pos = header.data();
        std::string_view field;
        while (next_field(pos, header.data() + header.size(), field)) {
            ++header_fields;
            if (header_fields == 1) continue;
            names.emplace_back(field);
        }
        if (header_fields == 0) return header_without_fields_failure(display_path);
        // Done once names is full, as the map's keys view its strings, which growth could move.
        // The first name is column 2, after the corner.
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto [found, added] = seen.emplace(names[k], static_cast<std::int64_t>(k) + 2);
            if (!added) return duplicate_column_failure(display_path, names[k], found->second, static_cast<std::int64_t>(k) + 2);
        }
    }
    // Must run while line still holds the header, before the loop below reads on. The tab in the
    // match keeps a genome named SubTotal from passing for the sum.
    const bool has_total = [&] {
        std::string_view header = without_final_cr(line);
        while (!header.empty() && is_field_separator(header.back())) header.remove_suffix(1);
        return header_fields > 1 && header.size() >= 6 && header.substr(header.size() - 6) == "\tTotal";
    }();
    const std::int64_t value_fields = header_fields - 1;
    // A header of Orthogroup, A, B and Total has 4 fields, 3 values and 2 genomes.
    const std::int64_t genomes = value_fields - (has_total ? 1 : 0);
    PresenceRows rows(genomes);
    std::int64_t line_number = 1;
    while (stream.next_line(line)) {
        ++line_number;
        const std::string_view data = without_final_cr(line);
        const char* pos = data.data();
        const char* const end = pos + data.size();
        std::string_view field;
        if (!next_field(pos, end, field)) return empty_line_failure(display_path, line_number);
        const std::string_view label = field;
        if (breaks_a_line(label)) return label_breaks_lines_failure(display_path, line_number, label);
        // Counts what follows the label without moving pos, so the cells can still be read from
        // there below.
        const std::int64_t fields = 1 + count_fields(std::string_view(pos, static_cast<std::size_t>(end - pos)));
        if (fields != header_fields)
            return field_count_failure(display_path, line_number, fields - 1, value_fields, false);
        rows.add_row(label);
        for (std::int64_t genome = 0; genome < genomes; ++genome) {
            // Cannot run out, given the field count checked above; a Total cell is counted there
            // but not read.
            next_field(pos, end, field);
            std::int64_t count = 0;
            if (!read_count(field, count)) return count_cell_failure(display_path, line_number, genome + 2, field);
            if (count >= min_count) rows.set_present(genome);
        }
    }
    // A failed read ends the loop just as the end of the file does, so it must be ruled out before
    // finish.
    if (Status bad = stream_end_status(stream, display_path, line_number + 1)) return bad;
    rows.finish(matrix);
    if (genome_names != nullptr) {
        names.resize(static_cast<std::size_t>(genomes));
        *genome_names = std::move(names);
    }
    return std::nullopt;
}

}  // namespace orvandel
