#include "matrix/csv_table_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "matrix/format_messages.h"
#include "matrix/format_reading.h"
#include "matrix/parallel_pieces.h"
#include "matrix/presence_rows.h"

namespace orvandel {

namespace {

// Roary writes all fourteen; Panaroo the first three.
constexpr std::string_view kMetadataColumns[] = {
    "Gene",         "Non-unique Gene name",  "Annotation",         "No. isolates",
    "No. sequences", "Avg sequences per isolate", "Genome Fragment", "Order within Fragment",
    "Accessory Fragment", "Accessory Order with Fragment", "QC", "Min group size nuc",
    "Max group size nuc", "Avg group size nuc"};

enum class ColumnRole : std::uint8_t { metadata, gene, annotation, genome };

struct CsvLayout {
    std::vector<ColumnRole> roles;        // per column
    std::vector<std::string> genome_names;
    std::vector<std::int64_t> genome_of;  // per column: its feature, or -1
    std::int64_t genomes = 0;
    bool keep_annotation = false;
};

enum class FieldEnd { comma, record, text, unterminated, stray_quote, text_after_quote };

// One field, from `pos` on; leaves `pos` past its terminator. `raw` holds
// the field without its quotes, doubled quotes still doubled.
struct CsvField {
    std::string_view raw;
    bool doubled_quotes = false;
};

FieldEnd next_field(const char*& pos, const char* end, CsvField& field) {
    field.doubled_quotes = false;
    if (pos < end && *pos == '"') {
        const char* start = ++pos;
        for (;;) {
            const void* found = std::memchr(pos, '"', static_cast<std::size_t>(end - pos));
            if (found == nullptr) {
                pos = end;
                return FieldEnd::unterminated;
            }
            const char* quote = static_cast<const char*>(found);
            if (quote + 1 < end && quote[1] == '"') {
                field.doubled_quotes = true;
                pos = quote + 2;
                continue;
            }
            field.raw = std::string_view(start, static_cast<std::size_t>(quote - start));
            pos = quote + 1;
            break;
        }
        if (pos == end) return FieldEnd::text;
        if (*pos == ',') return ++pos, FieldEnd::comma;
        if (*pos == '\n') return ++pos, FieldEnd::record;
        if (*pos == '\r' && (pos + 1 == end || pos[1] == '\n')) {
            pos += pos + 1 == end ? 1 : 2;
            return pos == end && pos[-1] == '\r' ? FieldEnd::text : FieldEnd::record;
        }
        return FieldEnd::text_after_quote;
    }
    const char* start = pos;
    while (pos < end && *pos != ',' && *pos != '\n' && *pos != '"') ++pos;
    if (pos < end && *pos == '"') return FieldEnd::stray_quote;
    const char* stop = pos;
    if (pos < end && *pos == ',') {
        field.raw = std::string_view(start, static_cast<std::size_t>(stop - start));
        return ++pos, FieldEnd::comma;
    }
    if (stop > start && stop[-1] == '\r') --stop;
    field.raw = std::string_view(start, static_cast<std::size_t>(stop - start));
    if (pos == end) return FieldEnd::text;
    return ++pos, FieldEnd::record;
}

std::string field_text(const CsvField& field) {
    if (!field.doubled_quotes) return std::string(field.raw);
    std::string text;
    for (std::size_t k = 0; k < field.raw.size(); ++k) {
        text.push_back(field.raw[k]);
        if (field.raw[k] == '"') ++k;  // the second of a doubled pair
    }
    return text;
}

// Where a record went wrong: its byte in the text, what, and in which
// column (counted from 1).
struct Problem {
    enum class Kind { none, empty, fields, unterminated, stray_quote, text_after_quote, empty_label, label, annotation };
    Kind kind = Kind::none;
    std::size_t record_start = 0;
    std::int64_t fields = 0;
    std::int64_t column = 0;
    std::string label;
};

Problem::Kind field_problem(FieldEnd end) {
    switch (end) {
        case FieldEnd::unterminated: return Problem::Kind::unterminated;
        case FieldEnd::stray_quote: return Problem::Kind::stray_quote;
        case FieldEnd::text_after_quote: return Problem::Kind::text_after_quote;
        default: return Problem::Kind::none;
    }
}

// What one piece of records leaves for the merge, in file order.
struct PieceRows {
    explicit PieceRows(std::int64_t genomes) : rows(genomes) {}
    PresenceRows rows;
    std::vector<std::string> annotations;
    Problem problem;
};

// Reads the records of `text`, which begins at a record and ends after one.
void read_records(std::string_view text, const CsvLayout& layout, PieceRows& piece) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const std::int64_t columns = static_cast<std::int64_t>(layout.roles.size());
    const char* pos = begin;
    std::string label, annotation;
    std::vector<std::int64_t> present;  // the record's genomes, until its label is known
    CsvField field;
    while (pos < end) {
        const char* const record = pos;
        Problem& problem = piece.problem;
        problem.record_start = static_cast<std::size_t>(record - begin);
        if (*pos == '\n' || (*pos == '\r' && pos + 1 < end && pos[1] == '\n')) {
            problem.kind = Problem::Kind::empty;
            return;
        }
        present.clear();
        label.clear();
        bool has_label = false;
        std::int64_t column = 0;
        FieldEnd ended = FieldEnd::comma;
        while (ended == FieldEnd::comma) {
            ended = next_field(pos, end, field);
            if (const Problem::Kind kind = field_problem(ended); kind != Problem::Kind::none) {
                problem.kind = kind;
                problem.column = column + 1;
                return;
            }
            if (column < columns) {
                switch (layout.roles[static_cast<std::size_t>(column)]) {
                    case ColumnRole::genome:
                        if (!field.raw.empty()) present.push_back(layout.genome_of[static_cast<std::size_t>(column)]);
                        break;
                    case ColumnRole::gene:
                        label = field_text(field);
                        has_label = true;
                        break;
                    case ColumnRole::annotation:
                        if (layout.keep_annotation) annotation = field_text(field);
                        break;
                    case ColumnRole::metadata: break;
                }
            }
            ++column;
        }
        if (column != columns) {
            problem.kind = Problem::Kind::fields;
            problem.fields = column;
            return;
        }
        if (!has_label || label.empty()) {
            problem.kind = Problem::Kind::empty_label;
            return;
        }
        if (breaks_a_line(label)) {
            problem.kind = Problem::Kind::label;
            problem.label = label;
            return;
        }
        if (layout.keep_annotation) {
            if (breaks_a_line(annotation)) {
                problem.kind = Problem::Kind::annotation;
                return;
            }
            piece.annotations.push_back(annotation);
        }
        piece.rows.add_row(label);
        for (const std::int64_t genome : present) piece.rows.set_present(genome);
    }
    piece.problem.kind = Problem::Kind::none;
}

Failure problem_failure(const Problem& problem, const std::string& path, std::int64_t line,
                        std::int64_t header_fields) {
    switch (problem.kind) {
        case Problem::Kind::empty: return empty_line_failure(path, line);
        case Problem::Kind::fields: return csv_field_count_failure(path, line, problem.fields, header_fields);
        case Problem::Kind::unterminated: return csv_unterminated_quote_failure(path, line);
        case Problem::Kind::stray_quote: return csv_stray_quote_failure(path, line, problem.column);
        case Problem::Kind::text_after_quote: return csv_text_after_quote_failure(path, line, problem.column);
        case Problem::Kind::empty_label: return empty_label_failure(path, line);
        case Problem::Kind::label: return label_breaks_lines_failure(path, line, problem.label);
        case Problem::Kind::annotation: return annotation_breaks_lines_failure(path, line, "Annotation");
        case Problem::Kind::none: break;
    }
    return empty_line_failure(path, line);
}

// A newline ends a record when an even number of quotes comes before it
// (a doubled quote inside a field counts two). The end of the last whole
// record of `text`, or 0 when none ends in it.
std::size_t end_of_whole_records(std::string_view text) {
    const std::size_t quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
    std::size_t quotes_after = 0;
    for (std::size_t k = text.size(); k > 0; --k) {
        const char c = text[k - 1];
        if (c == '"') ++quotes_after;
        if (c == '\n' && (quotes - quotes_after) % 2 == 0) return k;
    }
    return 0;
}

// The first record boundary at or after `from`, given whether the quotes
// before `from` are even.
std::size_t next_record_start(std::string_view text, std::size_t from, bool even_before) {
    bool even = even_before;
    for (std::size_t k = from; k < text.size(); ++k) {
        if (text[k] == '"') even = !even;
        if (text[k] == '\n' && even) return k + 1;
    }
    return text.size();
}

constexpr std::size_t kLeastPerPiece = std::size_t{256} << 10;

// Cuts whole records into up to `parts` runs of whole records.
std::vector<std::string_view> split_at_records(std::string_view text, int parts) {
    const std::size_t wanted = std::max(kLeastPerPiece, text.size() / static_cast<std::size_t>(parts) + 1);
    const std::size_t count = (text.size() + wanted - 1) / wanted;
    if (count <= 1) return {text};
    std::vector<std::size_t> quotes(count, 0);
    run_pieces(static_cast<int>(count), parts, [&](int k) {
        const std::string_view span = text.substr(static_cast<std::size_t>(k) * wanted, wanted);
        quotes[static_cast<std::size_t>(k)] = static_cast<std::size_t>(std::count(span.begin(), span.end(), '"'));
    });
    std::vector<std::string_view> pieces;
    std::size_t start = 0, quotes_before = 0;
    for (std::size_t k = 1; k <= count; ++k) {
        quotes_before += quotes[k - 1];
        const std::size_t nominal = std::min(text.size(), k * wanted);
        const std::size_t cut =
            k == count ? text.size() : std::max(start, next_record_start(text, nominal, quotes_before % 2 == 0));
        if (cut > start) pieces.push_back(text.substr(start, cut - start));
        start = cut;
        if (start == text.size()) break;
    }
    return pieces;
}

// The header: every column's role, and each genome's feature number.
Status read_header(std::string_view record, const std::string& path, bool keep_annotation, CsvLayout& layout,
                   std::int64_t& header_fields) {
    const char* pos = record.data();
    const char* const end = pos + record.size();
    std::unordered_map<std::string, std::int64_t> seen;
    bool has_gene = false;
    CsvField field;
    FieldEnd ended = FieldEnd::comma;
    std::int64_t column = 0;
    while (ended == FieldEnd::comma) {
        ended = next_field(pos, end, field);
        Problem problem;
        problem.kind = field_problem(ended);
        problem.column = column + 1;
        if (problem.kind != Problem::Kind::none) return problem_failure(problem, path, 1, 0);
        const std::string name = field_text(field);
        const auto [found, added] = seen.emplace(name, column + 1);
        if (!added) return duplicate_column_failure(path, name, found->second, column + 1);
        const bool metadata = std::find(std::begin(kMetadataColumns), std::end(kMetadataColumns), name) !=
                              std::end(kMetadataColumns);
        ColumnRole role = metadata ? ColumnRole::metadata : ColumnRole::genome;
        if (name == "Gene") role = ColumnRole::gene, has_gene = true;
        if (name == "Annotation") role = ColumnRole::annotation;
        layout.roles.push_back(role);
        layout.genome_of.push_back(role == ColumnRole::genome ? layout.genomes++ : -1);
        if (role == ColumnRole::genome) layout.genome_names.push_back(name);
        ++column;
    }
    if (!has_gene) return csv_no_gene_column_failure(path);
    layout.keep_annotation =
        keep_annotation && std::find(layout.roles.begin(), layout.roles.end(), ColumnRole::annotation) != layout.roles.end();
    header_fields = column;
    return std::nullopt;
}

}  // namespace

Status read_roary_csv(TableStream& stream, const std::string& display_path, int threads, ProfileMatrix& matrix,
                      GeneAnnotations* annotations, std::vector<std::string>* genome_names, std::size_t chunk_bytes) {
    matrix = ProfileMatrix{};
    CsvLayout layout;
    std::int64_t header_fields = 0;
    bool header_read = false;
    PresenceRows rows(0);
    std::vector<std::string> annotation_values;
    std::string carry;      // the start of a record that the text so far does not finish
    std::int64_t lines_before = 0;  // line breaks before the text in hand
    for (bool at_end = false; !at_end;) {
        std::string_view chunk;
        at_end = !stream.next_lines(chunk, chunk_bytes);
        if (at_end) {
            if (Status bad = stream_end_status(stream, display_path,
                                               lines_before + std::count(carry.begin(), carry.end(), '\n') + 1))
                return bad;
            chunk = {};
        }
        std::string joined;
        std::string_view text = chunk;
        if (!carry.empty()) {
            joined = std::move(carry);
            joined.append(chunk);
            text = joined;
        }
        const std::size_t whole = at_end ? text.size() : end_of_whole_records(text);
        std::string_view records = text.substr(0, whole);
        const std::string_view rest = text.substr(whole);
        if (!header_read && !records.empty()) {
            const std::size_t header_end = next_record_start(records, 0, true);
            if (Status bad = read_header(records.substr(0, header_end), display_path, annotations != nullptr,
                                         layout, header_fields))
                return bad;
            header_read = true;
            rows = PresenceRows(layout.genomes);
            lines_before += std::count(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(header_end), '\n');
            records.remove_prefix(header_end);
        }
        const std::vector<std::string_view> pieces = split_at_records(records, threads);
        std::vector<PieceRows> read(pieces.size(), PieceRows(layout.genomes));
        run_pieces(static_cast<int>(pieces.size()), threads,
                   [&](int k) { read_records(pieces[static_cast<std::size_t>(k)], layout, read[static_cast<std::size_t>(k)]); });
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const Problem& problem = read[k].problem;
            if (problem.kind != Problem::Kind::none) {
                const char* const first = records.data();
                const char* const at = pieces[k].data() + problem.record_start;
                const std::int64_t line = lines_before + std::count(first, at, '\n') + 1;
                return problem_failure(problem, display_path, line, header_fields);
            }
            rows.append(read[k].rows);
            for (std::string& value : read[k].annotations) annotation_values.push_back(std::move(value));
        }
        lines_before += std::count(records.begin(), records.end(), '\n');
        carry.assign(rest);
    }
    if (!header_read) return empty_file_failure(display_path);
    rows.finish(matrix);
    if (genome_names != nullptr) *genome_names = std::move(layout.genome_names);
    if (annotations != nullptr) {
        *annotations = GeneAnnotations{};
        if (layout.keep_annotation) {
            annotations->columns = {"annotation"};
            annotations->values = std::move(annotation_values);
            annotations->entry_of_row.resize(static_cast<std::size_t>(matrix.vector_count));
            for (std::int64_t r = 0; r < matrix.vector_count; ++r) annotations->entry_of_row[static_cast<std::size_t>(r)] = r;
        }
    }
    return std::nullopt;
}

}  // namespace orvandel
