#include "matrix/csv_table_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "matrix/csv_records.h"
#include "matrix/format_messages.h"
#include "matrix/format_reading.h"
#include "matrix/presence_rows.h"
#include "matrix/piece_count.h"
#include "matrix/window_read.h"
#include "matrix/worker_pool.h"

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
    // For the vector record reader, when the genomes are the last columns
    // and it is to be used: else null.
    CsvRecordReader vector_reader = nullptr;
    CsvRecordShape vector_shape;
};

enum class FieldEnd { comma, record, text, unterminated, stray_quote, text_after_quote };

// One field, from `pos` on; leaves `pos` past its terminator. `raw` holds
// the field without its quotes, doubled quotes still doubled.
struct CsvField {
    std::string_view raw;
    bool doubled_quotes = false;
};

// The first quote at or after `pos`, or `end`: sixteen bytes at a time
// where the CPU compares them at once, else eight, each byte's equality
// with the quote found without a carry between bytes.
inline const char* find_quote(const char* pos, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at once: most locus tags end within the first sixteen.
    const __m128i quotes = _mm_set1_epi8('"');
    while (end - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pos));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quotes));
        if (hits != 0) return pos + std::countr_zero(static_cast<unsigned>(hits));
        pos += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kQuotes = 0x2222222222222222u, kLow7 = 0x7F7F7F7F7F7F7F7Fu;
        while (end - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, pos, sizeof word);
            const std::uint64_t x = word ^ kQuotes;  // zero bytes where the quotes are
            const std::uint64_t zero_bytes = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
            if (zero_bytes != 0) return pos + std::countr_zero(zero_bytes) / 8;
            pos += 8;
        }
    }
    for (; pos < end; ++pos)
        if (*pos == '"') return pos;
    return end;
}

FieldEnd next_field(const char*& pos, const char* end, CsvField& field) {
    field.doubled_quotes = false;
    if (pos < end && *pos == '"') {
        const char* start = ++pos;
        for (;;) {
            const char* quote = find_quote(pos, end);
            if (quote == end) {
                pos = end;
                return FieldEnd::unterminated;
            }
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
    std::size_t stop = 0;       // where the piece's last record ended, in the whole text
    std::int64_t newlines = 0;  // line breaks in its records
    // With `find_nul` (read_records), a record read field by field held a
    // NUL byte: the reading stopped before it.
    bool found_nul = false;
};

// Takes a record that the vector reader read: its label and annotation
// are parsed as the field-by-field reader would. False when either is
// one that reader refuses, which then reads the record to name why.
bool take_vector_record(const char* end, const CsvLayout& layout, const CsvRecordFound& found,
                        const std::uint64_t* words, std::string& label, std::string& annotation, PieceRows& piece) {
    CsvField field;
    const char* at = found.gene_field;
    next_field(at, end, field);
    label = field_text(field);
    if (label.empty() || breaks_a_line(label)) return false;
    if (layout.keep_annotation) {
        at = found.annotation_field;
        next_field(at, end, field);
        annotation = field_text(field);
        if (breaks_a_line(annotation)) return false;
        piece.annotations.push_back(annotation);
    }
    piece.rows.add_row(label, words);
    piece.newlines += found.newlines;
    return true;
}

// Reads the records of `text` that begin at `from` up to `bound`: the one
// that begins before `bound` is read to its end, past `bound` if it must.
// `from` must be the start of a record for the rows to be right; whether
// it was is known when the piece before has been read (see
// RecordPieces).
// `loadable_after` bytes after the text are the file's too, which the
// vector reader may load (never take: they hold no line break), so that
// it can take the text's last record. With `find_nul`, the text is not
// known to be free of NUL bytes: the vector reader refuses a record with
// one, and a record read field by field is looked through for one.
void read_records(std::string_view text, std::size_t from, std::size_t bound, const CsvLayout& layout,
                  PieceRows& piece, std::size_t loadable_after = 0, bool find_nul = false) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* const vector_end = end + loadable_after;
    const std::int64_t columns = static_cast<std::int64_t>(layout.roles.size());
    const ColumnRole* const roles = layout.roles.data();
    const std::int64_t* const genome_of = layout.genome_of.data();
    const char* pos = begin + from;
    std::string label, annotation;
    // One word more, which the vector reader may write into.
    std::vector<std::uint64_t> words(static_cast<std::size_t>(words_for_features(layout.genomes)) + 1);
    CsvField field;
    Problem& problem = piece.problem;
    problem.kind = Problem::Kind::none;
    CsvRecordFound found;
    while (pos < begin + bound) {
        problem.record_start = static_cast<std::size_t>(pos - begin);
        if (layout.vector_reader != nullptr && layout.vector_reader(pos, vector_end, layout.vector_shape, words.data(), found) &&
            take_vector_record(end, layout, found, words.data(), label, annotation, piece)) {
            pos = found.next;
            continue;
        }
        if (*pos == '\n' || (*pos == '\r' && pos + 1 < end && pos[1] == '\n')) {
            problem.kind = Problem::Kind::empty;
            break;
        }
        std::fill(words.begin(), words.end(), 0);
        std::int64_t pending_word = 0;  // genomes' bits on their way into `words`
        std::uint64_t pending_bits = 0;
        label.clear();
        bool has_label = false;
        std::int64_t column = 0;
        FieldEnd ended = FieldEnd::comma;
        while (ended == FieldEnd::comma) {
            const ColumnRole role = column < columns ? roles[column] : ColumnRole::metadata;
            // The commonest cells by far: a genome's quoted locus tag, or
            // "" where it is absent, with more cells after it.
            if (role == ColumnRole::genome && pos < end && *pos == '"') {
                const char* const quote = find_quote(pos + 1, end);
                if (end - quote >= 2 && quote[1] == ',') {
                    // Without a branch, as present and absent come in no
                    // order, and into a register until the word changes.
                    const std::int64_t genome = genome_of[column];
                    const std::int64_t word = genome >> 6;
                    if (word != pending_word) {
                        words[static_cast<std::size_t>(pending_word)] |= pending_bits;
                        pending_bits = 0;
                        pending_word = word;
                    }
                    pending_bits |= static_cast<std::uint64_t>(quote > pos + 1) << (genome & 63);
                    pos = quote + 2;
                    ++column;
                    continue;
                }
            }
            ended = next_field(pos, end, field);
            if (const Problem::Kind kind = field_problem(ended); kind != Problem::Kind::none) {
                problem.kind = kind;
                problem.column = column + 1;
                break;
            }
            switch (role) {
                case ColumnRole::genome:
                    if (!field.raw.empty()) {
                        const std::int64_t genome = layout.genome_of[static_cast<std::size_t>(column)];
                        words[static_cast<std::size_t>(genome / 64)] |= std::uint64_t{1} << (genome % 64);
                    }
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
            ++column;
        }
        if (problem.kind != Problem::Kind::none) break;
        if (!words.empty()) words[static_cast<std::size_t>(pending_word)] |= pending_bits;
        if (column != columns) {
            problem.kind = Problem::Kind::fields;
            problem.fields = column;
            break;
        }
        if (!has_label || label.empty()) {
            problem.kind = Problem::Kind::empty_label;
            break;
        }
        if (breaks_a_line(label)) {
            problem.kind = Problem::Kind::label;
            problem.label = label;
            break;
        }
        if (layout.keep_annotation) {
            if (breaks_a_line(annotation)) {
                problem.kind = Problem::Kind::annotation;
                break;
            }
            piece.annotations.push_back(annotation);
        }
        const char* const record = begin + problem.record_start;
        if (find_nul && std::memchr(record, '\0', static_cast<std::size_t>(pos - record)) != nullptr) {
            piece.found_nul = true;
            pos = record;
            break;
        }
        piece.rows.add_row(label, words.data());
        piece.newlines += std::count(record, pos, '\n');
    }
    piece.stop = problem.kind == Problem::Kind::none ? static_cast<std::size_t>(pos - begin) : problem.record_start;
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
// The rows a piece read from a file reads before it foresees the rest.
constexpr std::int64_t kRowsToForesee = 16;

// The records of a run of text that begins at a record, read in pieces on
// the pool's threads. Each piece is cut after a line break, taken to end a
// record: a line break inside a quoted field is rare. A piece whose start
// turns out to lie inside the record before it (which then reads past it)
// is read again from where that record ended, so the guess costs time when
// it is wrong, never rows. A record that the text does not finish (a quote
// still open at its end) is left for the next text unless `at_end`.
struct WholeRecords {
    std::vector<PieceRows> pieces;  // in file order; only the last one may have a problem
    std::size_t end = 0;            // past the last record read
    std::int64_t newlines = 0;      // line breaks before `end`
};

class RecordPieces {
public:
    RecordPieces(std::string_view text, const CsvLayout& layout) : text_(text), layout_(layout) {}
    RecordPieces(const RecordPieces&) = delete;
    RecordPieces& operator=(const RecordPieces&) = delete;

    // Cuts the text into up to `parts` pieces and hands them to the pool,
    // which reads them while the caller does other work, until finish().
    void start(WorkerPool& pool, int parts) {
        if (text_.empty()) return;
        const std::size_t wanted = std::max(kLeastPerPiece, text_.size() / static_cast<std::size_t>(std::max(parts, 1)) + 1);
        cuts_ = {0};
        while (cuts_.back() < text_.size()) {
            const std::size_t nominal = cuts_.back() + wanted;
            const std::size_t newline = nominal >= text_.size() ? std::string_view::npos : text_.find('\n', nominal);
            cuts_.push_back(newline == std::string_view::npos ? text_.size() : newline + 1);
        }
        whole_.pieces.assign(cuts_.size() - 1, PieceRows(layout_.genomes));
        pool.start(static_cast<int>(whole_.pieces.size()), [this](int k) {
            const std::size_t piece = static_cast<std::size_t>(k);
            read_records(text_, cuts_[piece], cuts_[piece + 1], layout_, whole_.pieces[piece]);
        });
    }

    WholeRecords finish(WorkerPool& pool, bool at_end) {
        if (text_.empty()) return std::move(whole_);
        pool.finish();
        std::size_t stop = 0;
        const std::size_t count = whole_.pieces.size();
        for (std::size_t k = 0; k < count; ++k) {
            PieceRows& piece = whole_.pieces[k];
            if (cuts_[k] != stop && stop < cuts_[k + 1]) {
                piece = PieceRows(layout_.genomes);
                read_records(text_, stop, cuts_[k + 1], layout_, piece);
            } else if (cuts_[k] != stop) {
                piece = PieceRows(layout_.genomes);  // wholly inside the record before
                piece.stop = stop;
            }
            stop = piece.stop;
            if (piece.problem.kind != Problem::Kind::none) {
                whole_.pieces.erase(whole_.pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, whole_.pieces.end());
                break;
            }
        }
        Problem& last = whole_.pieces.back().problem;
        if (last.kind == Problem::Kind::unterminated && !at_end) last.kind = Problem::Kind::none;  // finished later
        whole_.end = stop;
        for (const PieceRows& piece : whole_.pieces) whole_.newlines += piece.newlines;
        return std::move(whole_);
    }

private:
    std::string_view text_;
    const CsvLayout& layout_;
    std::vector<std::size_t> cuts_;
    WholeRecords whole_;
};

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

// The vector record reader for this layout, when there is one and the
// genomes are the last columns (as Roary and Panaroo write them).
void choose_vector_reader(CsvLayout& layout) {
    const std::int64_t columns = static_cast<std::int64_t>(layout.roles.size());
    CsvRecordShape& shape = layout.vector_shape;
    shape.columns = columns;
    shape.first_genome = columns - layout.genomes;
    for (std::int64_t c = 0; c < columns; ++c) {
        const ColumnRole role = layout.roles[static_cast<std::size_t>(c)];
        if ((role == ColumnRole::genome) != (c >= shape.first_genome)) return;
        if (role == ColumnRole::gene) shape.gene_column = c;
        if (role == ColumnRole::annotation && layout.keep_annotation) shape.annotation_column = c;
    }
    if (layout.genomes > 0) layout.vector_reader = csv_record_reader();
}

}  // namespace

namespace {

// The reading of one table: its layout once the header is read, and the
// rows of every text read so far, in file order.
class CsvTable {
public:
    CsvTable(const std::string& path, bool keep_annotation, bool vector_records)
        : path_(path), keep_annotation_(keep_annotation), vector_records_(vector_records) {}

    bool header_read() const { return header_read_; }
    const CsvLayout& layout() const { return layout_; }

    // Reads the header from the start of `text` when it holds all of it
    // (it may not, unless at_end) and drops it from `text`.
    Status take_header(std::string_view& text, bool at_end, bool& complete) {
        const std::size_t header_end = next_record_start(text, 0, true);
        complete = !(header_end == text.size() && !at_end &&
                     (text.empty() || text.back() != '\n' || std::count(text.begin(), text.end(), '"') % 2 != 0));
        if (!complete || text.empty()) return std::nullopt;
        if (Status bad = read_header(text.substr(0, header_end), path_, keep_annotation_, layout_, header_fields_))
            return bad;
        if (vector_records_) choose_vector_reader(layout_);
        header_read_ = true;
        rows_ = PresenceRows(layout_.genomes);
        lines_before_ += std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(header_end), '\n');
        text.remove_prefix(header_end);
        return std::nullopt;
    }

    // Keeps the rows that RecordPieces found in `text`; a problem
    // becomes its message, with its line. Gives the text past them.
    Status take_records(WholeRecords&& whole, std::string_view text, std::string_view& rest) {
        for (PieceRows& piece : whole.pieces) {
            const Problem& problem = piece.problem;
            if (problem.kind != Problem::Kind::none) {
                const std::int64_t line = lines_before_ +
                                          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(problem.record_start), '\n') + 1;
                return problem_failure(problem, path_, line, header_fields_);
            }
            row_pieces_.push_back(std::move(piece.rows));
            for (std::string& value : piece.annotations) annotation_values_.push_back(std::move(value));
        }
        lines_before_ += whole.newlines;
        rest = text.substr(whole.end);
        return std::nullopt;
    }

    // Keeps the rows of a piece of records without a problem, the pieces
    // in file order from the first record on.
    void take_piece(PieceRows& piece) {
        lines_before_ += piece.newlines;
        row_pieces_.push_back(std::move(piece.rows));
        for (std::string& value : piece.annotations) annotation_values_.push_back(std::move(value));
    }

    std::int64_t lines_before() const { return lines_before_; }

    Status finish(int threads, ProfileMatrix& matrix, GeneAnnotations* annotations,
                  std::vector<std::string>* genome_names) {
        if (!header_read_) return empty_file_failure(path_);
        rows_.append_all(row_pieces_, threads);
        rows_.finish(matrix, threads);
        if (genome_names != nullptr) *genome_names = std::move(layout_.genome_names);
        if (annotations != nullptr) {
            *annotations = GeneAnnotations{};
            if (layout_.keep_annotation) {
                annotations->columns = {"annotation"};
                annotations->values = std::move(annotation_values_);
                annotations->entry_of_row.resize(static_cast<std::size_t>(matrix.vector_count));
                for (std::int64_t r = 0; r < matrix.vector_count; ++r)
                    annotations->entry_of_row[static_cast<std::size_t>(r)] = r;
            }
        }
        return std::nullopt;
    }

private:
    const std::string& path_;
    bool keep_annotation_;
    bool vector_records_;
    CsvLayout layout_;
    bool header_read_ = false;
    std::int64_t header_fields_ = 0;
    std::int64_t lines_before_ = 0;  // line breaks before the text in hand
    PresenceRows rows_{0};
    std::vector<PresenceRows> row_pieces_;  // the pieces' rows, in file order, joined at the end
    std::vector<std::string> annotation_values_;
};

// One piece of the records after the header, read from the file by one
// thread: the records that begin in [start, bound), the last of them to
// its end, past `bound` if it must. Each piece but the first guesses its
// start, after the first line break at or after `nominal - 1`: the guess
// is right unless that line break lies inside a quoted field, which the
// piece before tells (see read_file_pieces).
struct FilePiece {
    explicit FilePiece(std::int64_t genomes) : rows(genomes) {}
    std::int64_t nominal = 0;  // where its share of the file begins
    std::int64_t bound = 0;    // and ends
    std::int64_t start = 0;    // its first record, guessed or known
    std::int64_t stop = 0;     // past its last record, or where a problem's record begins
    bool unread = false;       // a read failed, or a record held a NUL byte
    PieceRows rows;
};

// Rooms for the threads' windows, taken and given back by the pieces.
class WindowBuffers {
public:
    std::unique_ptr<WindowBuffer> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::make_unique<WindowBuffer>();
        std::unique_ptr<WindowBuffer> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void give_back(std::unique_ptr<WindowBuffer> buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(buffer));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<WindowBuffer>> free_;
};

// Reads one piece from the file in windows of `window` bytes, each parsed
// as soon as it is read, while it is still in the thread's cache (its
// NUL bytes are found by the parse, not by a pass of their own). With
// `start_known`, piece.start is a record's start; else it is guessed.
void read_file_piece(int descriptor, std::int64_t size, std::size_t window, const CsvLayout& layout,
                     bool start_known, WindowBuffer& buffer, FilePiece& piece) {
    const std::int64_t from = start_known ? piece.start : piece.nominal - 1;
    piece.stop = from;
    WholeLineWindows lines(from, size, window,
                           [descriptor](std::int64_t offset, std::size_t bytes, char* into) {
                               return read_bytes(descriptor, offset, bytes, into, false);
                           },
                           buffer);
    bool found_start = start_known;
    bool reserved = false;
    std::string_view text;
    PieceRows& rows = piece.rows;
    while (lines.next(text)) {
        const std::int64_t base = lines.text_offset();
        std::size_t at = 0;
        if (!found_start) {
            const std::size_t newline = text.find('\n');
            piece.start = newline == std::string_view::npos ? size : base + static_cast<std::int64_t>(newline) + 1;
            found_start = true;
            if (piece.start >= piece.bound) {
                // No record begins in the piece, as guessed.
                piece.start = piece.stop = piece.bound;
                return;
            }
            at = static_cast<std::size_t>(piece.start - base);
        }
        const auto bound = static_cast<std::size_t>(std::clamp<std::int64_t>(piece.bound - base, static_cast<std::int64_t>(at),
                                                                             static_cast<std::int64_t>(text.size())));
        read_records(text, at, bound, layout, rows, lines.bytes_after_text(), true);
        if (rows.found_nul) {
            piece.unread = true;
            break;
        }
        if (!reserved && rows.rows.row_count() >= kRowsToForesee) {
            // Room for the piece's rows as the first ones foresee them, and
            // a little more, so that its rows are not moved as they grow.
            reserved = true;
            const double per_byte = static_cast<double>(rows.rows.row_count()) /
                                    static_cast<double>(base + static_cast<std::int64_t>(rows.stop) - piece.start);
            const double piece_bytes = static_cast<double>(piece.bound - piece.start);
            // A record holds a byte at least per column.
            const double most_rows = piece_bytes / static_cast<double>(std::max<std::size_t>(layout.roles.size(), 1)) + 1;
            rows.rows.reserve(static_cast<std::int64_t>(std::min(1.05 * per_byte * piece_bytes + 16, most_rows)), 0);
        }
        if (rows.problem.kind == Problem::Kind::unterminated && !lines.at_end()) {
            // A record the text does not finish: again with more after it.
            rows.problem.kind = Problem::Kind::none;
            lines.resume_at(rows.problem.record_start);
            continue;
        }
        piece.stop = base + static_cast<std::int64_t>(rows.stop);
        if (rows.problem.kind != Problem::Kind::none || piece.stop >= piece.bound) break;
        lines.resume_at(rows.stop);
    }
    if (lines.failed()) piece.unread = true;
    rows.rows.count_feature_ones();  // while its rows are in this thread's cache
}

// The records of [first, size) in pieces, each read and parsed by one
// thread. A piece whose guessed start turns out to lie inside the record
// before it (which then reads past it) is read again from where that
// record ended, so the guess costs time when it is wrong, never rows.
// Gives the pieces in file order, or false when the stream must read the
// table: a read failed or met a NUL byte, or a record is one the parse
// refuses (the stream then names it, or a NUL byte before it, as the
// field-by-field reading does).
bool read_file_pieces(int descriptor, std::int64_t first, std::int64_t size, std::size_t piece_bytes,
                      std::size_t window, const CsvLayout& layout, WorkerPool& pool, std::vector<FilePiece>& pieces) {
    const std::int64_t count = std::max<std::int64_t>(1, (size - first) / static_cast<std::int64_t>(piece_bytes));
    pieces.assign(static_cast<std::size_t>(count), FilePiece(layout.genomes));
    for (std::int64_t k = 0; k < count; ++k) {
        FilePiece& piece = pieces[static_cast<std::size_t>(k)];
        piece.nominal = first + (size - first) * k / count;
        piece.bound = first + (size - first) * (k + 1) / count;
        piece.start = piece.nominal;
    }
    WindowBuffers buffers;
    pool.run(static_cast<int>(count), [&](int k) {
        std::unique_ptr<WindowBuffer> buffer = buffers.take();
        read_file_piece(descriptor, size, window, layout, k == 0, *buffer, pieces[static_cast<std::size_t>(k)]);
        buffers.give_back(std::move(buffer));
    });
    std::int64_t stop = first;
    std::unique_ptr<WindowBuffer> buffer = buffers.take();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        FilePiece& piece = pieces[k];
        if (piece.start != stop) {
            const std::int64_t nominal = piece.nominal, bound = piece.bound;
            piece = FilePiece(layout.genomes);
            piece.nominal = nominal;
            piece.bound = bound;
            piece.start = piece.stop = stop;
            // Else wholly inside the record before.
            if (stop < bound) read_file_piece(descriptor, size, window, layout, true, *buffer, piece);
        }
        if (piece.unread || piece.rows.problem.kind != Problem::Kind::none) return false;
        stop = piece.stop;
    }
    return true;
}

// A regular file of plain text: the header is read from its start, and
// then the records in pieces, each read by pread and parsed on one thread
// (read_file_pieces), so that its bytes come into that thread's cache once.
// `read_whole` is false when the stream must read the table instead, from
// its start: a NUL byte, a read error or a short read, or a file whose
// size or time changed (the stream then reports what it finds, as
// without this).
Status read_in_windows(const TableStream& stream, std::size_t window, std::size_t piece_bytes, WorkerPool& pool,
                       CsvTable& table, ProfileMatrix& matrix, GeneAnnotations* annotations,
                       std::vector<std::string>* genome_names, bool& read_whole) {
    read_whole = false;
    const int descriptor = stream.descriptor();
    const std::int64_t size = stream.size_if_known();
    std::int64_t first = 0;  // the first record's start
    {
        WindowBuffer buffer;
        WholeLineWindows lines(0, size, window,
                               [descriptor](std::int64_t offset, std::size_t bytes, char* into) {
                                   return read_bytes(descriptor, offset, bytes, into);
                               },
                               buffer);
        std::string_view text;
        while (!table.header_read() && lines.next(text)) {
            std::string_view records = text;
            bool complete = false;
            if (Status bad = table.take_header(records, lines.at_end(), complete)) return read_whole = true, bad;
            if (!complete) {
                lines.resume_at(0);
                continue;
            }
            first = lines.text_offset() + static_cast<std::int64_t>(text.size() - records.size());
            if (!table.header_read()) break;  // an empty file
        }
        if (lines.failed()) return std::nullopt;
    }
    if (table.header_read() && first < size) {
        std::vector<FilePiece> pieces;
        if (!read_file_pieces(descriptor, first, size, piece_bytes, window, table.layout(), pool, pieces))
            return std::nullopt;
        for (FilePiece& piece : pieces) table.take_piece(piece.rows);
    }
    if (!stream.unchanged_since_open()) return std::nullopt;
    read_whole = true;
    return table.finish(pool.threads(), matrix, annotations, genome_names);
}

}  // namespace

namespace {

constexpr std::size_t kWindowBytes = std::size_t{256} << 10;
constexpr std::size_t kLeastPieceBytes = std::size_t{1} << 20, kMostPieceBytes = std::size_t{8} << 20;

}  // namespace

Status read_roary_csv(TableStream& stream, const std::string& display_path, int threads, ProfileMatrix& matrix,
                      GeneAnnotations* annotations, std::vector<std::string>* genome_names, std::size_t chunk_bytes,
                      bool vector_records) {
    matrix = ProfileMatrix{};
    // Runs that fit in a thread's cache as they are read and parsed, at
    // least a few records long.
    const bool chunk_explicit = chunk_bytes != 0;
    if (chunk_bytes == 0) chunk_bytes = std::min(std::size_t{16} << 20, static_cast<std::size_t>(std::max(threads, 1)) << 20);
    if (stream.encoding() == TableEncoding::plain && stream.descriptor() >= 0 &&
        stream.size_if_known() >= 0) {
        // Windows that stay in a thread's cache while it parses them, and
        // pieces enough for the threads to share the work as they can.
        const std::size_t window = chunk_explicit ? chunk_bytes : kWindowBytes;
        // One thread reads the records as one piece, whose rows are then
        // taken as they are, not copied.
        const std::size_t piece_bytes =
            chunk_explicit ? std::max<std::size_t>(64, 4 * chunk_bytes)
            : threads <= 1 ? static_cast<std::size_t>(stream.size_if_known()) + 1
                           : std::clamp<std::size_t>(static_cast<std::size_t>(stream.size_if_known()) /
                                                         (8 * static_cast<std::size_t>(std::max(threads, 1))),
                                                     kLeastPieceBytes, kMostPieceBytes);
        WorkerPool pool(threads);
        CsvTable table(display_path, annotations != nullptr, vector_records);
        bool read_whole = false;
        Status read = read_in_windows(stream, window, piece_bytes, pool, table, matrix, annotations, genome_names,
                                      read_whole);
        if (read_whole) return read;
        matrix = ProfileMatrix{};
    }
    CsvTable table(display_path, annotations != nullptr, vector_records);
    const auto end_status = [&](std::string_view unread) {
        return stream_end_status(stream, display_path,
                                 table.lines_before() + std::count(unread.begin(), unread.end(), '\n') + 1);
    };
    // A text is the stream's run of lines, which stays valid through the
    // next read, unless the run before left a record unfinished: then the
    // two are joined in one of two buffers, taken in turn.
    std::string joined[2];
    int next_joined = 0;
    const auto join = [&](std::string_view start, std::string_view chunk) {
        if (start.empty()) return chunk;
        std::string& buffer = joined[next_joined];
        next_joined ^= 1;
        std::string text(start);  // `start` may lie in `buffer`
        text.append(chunk);
        buffer = std::move(text);
        return std::string_view(buffer);
    };
    // The header, from as many runs as it takes.
    bool at_end = false;
    std::string_view text;
    while (!table.header_read()) {
        std::string_view chunk;
        at_end = !stream.next_lines(chunk, chunk_bytes);
        if (at_end) {
            if (Status bad = end_status(text)) return bad;
            chunk = {};
        }
        text = join(text, chunk);
        bool complete = false;
        if (Status bad = table.take_header(text, at_end, complete)) return bad;
        if (complete && !table.header_read()) return table.finish(threads, matrix, annotations, genome_names);  // empty
    }
    // Each text's records are read on the pool while the next run of lines
    // is read from the file (on one thread, one after the other).
    WorkerPool pool(threads);
    PieceCount piece_count(pool);
    for (;;) {
        RecordPieces pieces(text, table.layout());
        std::string_view chunk;
        bool more = false;
        {
            WorkerPool::FinishOnExit finish_on_exit(pool);
            pieces.start(pool, piece_count.parts());
            if (pool.threads() == 1) pool.finish();
            if (!at_end) more = stream.next_lines(chunk, chunk_bytes);
            if (more) piece_count.adjust(pool.all_done());
        }
        std::string_view rest;
        if (Status bad = table.take_records(pieces.finish(pool, at_end), text, rest)) return bad;
        if (at_end) break;
        if (!more) {
            if (Status bad = end_status(rest)) return bad;
            at_end = true;
        }
        text = join(rest, chunk);
    }
    return table.finish(threads, matrix, annotations, genome_names);
}

}  // namespace orvandel
