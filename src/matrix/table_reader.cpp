#include "matrix/table_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <type_traits>

#include "matrix/huge_pages.h"
#include "matrix/line_fields.h"
#include "matrix/number_text.h"
#include "matrix/plain_cells.h"
#include "matrix/table_fields.h"
#include "matrix/table_messages.h"
#include "matrix/piece_count.h"
#include "matrix/window_read.h"
#include "matrix/worker_pool.h"

namespace orvandel {

namespace {

// `fields` is count_fields(line).
Status check_data_line(std::string_view line, std::int64_t fields, std::int64_t line_number,
                       const std::string& path, const TableShape& shape) {
    if (fields == 0) return empty_line_failure(path, line_number);
    const std::int64_t feature_count = shape.header_field_count - 1;
    if (!value_fields_fit(fields - 1, last_field_is_lone_cr(line), feature_count,
                          shape.header_ends_with_lone_cr)) {
        const bool corner_missing =
            shape.header_starts_with_tab && fields - 1 == feature_count + 1;
        return field_count_failure(path, line_number, fields - 1, feature_count,
                                   corner_missing);
    }
    return std::nullopt;
}

Failure stream_failure(const TableStream& stream, const std::string& path) {
    if (!stream.corruption().empty()) return corrupt_data_failure(path, stream.corruption());
    if (stream.copy_failed()) return copy_failure(path, stream.read_errno());
    return read_failure(path, stream.read_errno());
}

// Bytes of whole lines handed to the threads at a time, and the least a
// thread gets: below that, splitting costs more than it saves.
constexpr std::size_t kLinesPerChunk = std::size_t{4} << 20;
// Fewer threads take smaller chunks, which are still in cache when parsed.
std::size_t chunk_bytes(const WorkerPool& pool) {
    return std::min(kLinesPerChunk, static_cast<std::size_t>(pool.threads()) * (std::size_t{1} << 20));
}
constexpr std::size_t kLeastPerPiece = std::size_t{256} << 10;

using Pieces = std::vector<std::string_view>;

// Cuts a run of whole lines into up to `parts` runs of whole lines, none
// shorter than kLeastPerPiece.
Pieces split_at_lines(std::string_view text, int parts_wanted) {
    std::vector<std::string_view> pieces;
    const std::size_t parts = static_cast<std::size_t>(std::max(1, parts_wanted));
    const std::size_t wanted = std::max<std::size_t>(kLeastPerPiece, text.size() / parts + 1);
    while (!text.empty()) {
        std::size_t cut = text.size();
        if (text.size() > wanted) {
            const std::size_t newline = text.find('\n', wanted - 1);
            if (newline != std::string_view::npos) cut = newline + 1;
        }
        pieces.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    return pieces;
}

// Calls visit(line) for each line of a run of whole lines, without the
// newlines; stops early when visit returns false. Gives the lines visited.
template <typename Visit>
std::int64_t for_each_line(std::string_view text, Visit&& visit) {
    std::int64_t lines = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::size_t length = newline == std::string_view::npos ? text.size() : newline;
        ++lines;
        if (!visit(text.substr(0, length))) return lines;
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return lines;
}

// Calls visit(line, fields) as for_each_line does, with each line's
// count_fields.
template <typename Visit>
std::int64_t for_each_counted_line(std::string_view text, LineFieldFinder find_line_fields, Visit&& visit) {
    constexpr std::size_t kBatch = 256;
    LineFields found[kBatch];
    std::int64_t lines = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t base = start;
        const std::size_t count = find_line_fields(text.data() + base, text.size() - base, found, kBatch);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t end = base + found[k].end;
            ++lines;
            if (!visit(text.substr(start, end - start), found[k].fields)) return lines;
            start = end + 1;
        }
    }
    return lines;
}

// No work to run beside a run's pieces.
struct NothingAside {
    void operator()() const {}
};

// Reads the rest of the stream a run of whole lines at a time: each run is
// cut into pieces that the pool parses, parse(k, piece), while this
// thread reads the next run; then merge(pieces) takes the run's pieces in
// file order, after prepare(pieces) readied them. aside(), unless it is
// NothingAside, runs on the pool beside each run's pieces, first: work
// the last run left that need not hold up this thread. Ends at the end of
// the stream or with the first failure merge gives.
template <typename Prepare, typename Parse, typename Merge, typename Aside = NothingAside>
Status parse_in_chunks(TableStream& stream, WorkerPool& pool, Prepare&& prepare, Parse&& parse, Merge&& merge,
                       Aside&& aside = {}) {
    constexpr int kAside = std::is_same_v<std::decay_t<Aside>, NothingAside> ? 0 : 1;
    PieceCount piece_count(pool);
    stream.set_decompress_apart(pool.threads() > 1);
    std::string_view text;
    bool have_text = stream.next_lines(text, chunk_bytes(pool));
    while (have_text) {
        const Pieces pieces = split_at_lines(text, piece_count.parts());
        prepare(pieces);
        pool.start(static_cast<int>(pieces.size()) + kAside, [&](int k) {
            if (k < kAside) {
                aside();
            } else {
                parse(k - kAside, pieces[static_cast<std::size_t>(k - kAside)]);
            }
        });
        std::string_view next_text;
        {
            WorkerPool::FinishOnExit finish_on_exit(pool);
            have_text = stream.next_lines(next_text, chunk_bytes(pool));
            if (have_text) piece_count.adjust(pool.all_done());
            pool.finish();
        }
        if (Status bad = merge(pieces)) return bad;
        text = next_text;
    }
    return std::nullopt;
}

// How far the check of one piece of lines got: it stops at the piece's
// first faulty line, which is checked again with its line number once the
// lines before it are counted.
struct PieceCheck {
    std::int64_t lines = 0;  // the faulty line included
    std::string_view faulty;
    bool has_fault = false;
};

// Checks a piece's lines in order and calls use(line) for each that passes.
template <typename Use>
void check_piece(std::string_view text, LineFieldFinder find_line_fields, const std::string& display_path,
                 const TableShape& shape, PieceCheck& check, Use&& use) {
    check = PieceCheck{};
    check.lines = for_each_counted_line(text, find_line_fields, [&](std::string_view data_line, std::int64_t fields) {
        // The line number is not known yet; it is put right in merge_checks.
        if (!check_data_line(data_line, fields, 0, display_path, shape)) {
            use(data_line);
            return true;
        }
        check.faulty = data_line;
        check.has_fault = true;
        return false;
    });
}

// Counts a checked piece's lines into the shape, or gives its fault with
// its line number.
Status merge_check(const PieceCheck& check, const std::string& display_path, TableShape& shape) {
    if (check.has_fault)
        return check_data_line(check.faulty, count_fields(check.faulty), shape.line_count + check.lines, display_path,
                               shape);
    shape.line_count += check.lines;
    return std::nullopt;
}

// Reads the header line into the shape.
Status measure_header_line(std::string_view line, const std::string& display_path, TableShape& shape) {
    shape.line_count = 1;
    shape.header_field_count = count_fields(line);
    shape.header_starts_with_tab = !line.empty() && is_field_separator(line.front());
    shape.header_ends_with_lone_cr = last_field_is_lone_cr(line);
    shape.header_has_inner_cr =
        line.size() > 1 && line.substr(0, line.size() - 1).find('\r') != std::string_view::npos;
    shape.header_bytes = static_cast<std::int64_t>(line.size()) + 1;
    if (shape.header_field_count == 0) return header_without_fields_failure(display_path);
    return std::nullopt;
}

Status measure_header(TableStream& stream, const std::string& display_path, TableShape& shape) {
    std::string_view line;
    if (!stream.next_line(line)) return std::nullopt;
    return measure_header_line(line, display_path, shape);
}

// What is wrong with the table once every line passed: the checks that
// follow the last line.
Status check_table_end(const TableStream& stream, const std::string& display_path, const TableShape& shape) {
    // The stream stops at the start of a line that holds a NUL byte.
    if (stream.found_nul()) return nul_byte_failure(display_path, shape.line_count + 1);
    if (stream.failed()) return stream_failure(stream, display_path);
    if (shape.line_count == 0) return empty_file_failure(display_path);
    // A file whose only line holds carriage returns before its end was
    // saved with CR-only line endings; read as it stands it would be a
    // header without genes, and an empty result that looks like success.
    if (shape.line_count == 1 && shape.header_has_inner_cr) return cr_line_endings_failure(display_path);
    return std::nullopt;
}

}  // namespace

Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape, int threads) {
    WorkerPool pool(threads);
    return measure_profile_table(stream, display_path, shape, pool);
}

Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape, WorkerPool& pool) {
    shape = TableShape{};
    if (stream.encoding() == TableEncoding::packed)
        return corrupt_data_failure(display_path, "a packed table is not read as text");
    if (Status bad = measure_header(stream, display_path, shape)) return bad;
    const LineFieldFinder find_line_fields = line_field_finder();
    std::vector<PieceCheck> checks;
    if (Status bad = parse_in_chunks(
            stream, pool, [&](const Pieces& pieces) { checks.resize(pieces.size()); },
            [&](int k, std::string_view piece) {
                check_piece(piece, find_line_fields, display_path, shape, checks[k], [](std::string_view) {});
            },
            [&](const Pieces& pieces) -> Status {
                for (std::size_t k = 0; k < pieces.size(); ++k)
                    if (Status fault = merge_check(checks[k], display_path, shape)) return fault;
                return std::nullopt;
            }))
        return bad;
    return check_table_end(stream, display_path, shape);
}

namespace {


inline void set_bits(std::uint64_t* words, std::int64_t first, std::uint64_t bits, int count) {
    const int shift = static_cast<int>(first % 64);
    words[first / 64] |= bits << shift;
    if (shift + count > 64) words[first / 64 + 1] |= bits >> (64 - shift);
}

// What one piece of lines leaves for the merge, which keeps file order.
// Its rows are numbered from 0 here; the merge puts them in their place.
struct PieceRows {
    std::int64_t row_count = 0;
    std::vector<std::uint64_t> present_bits;       // words_per_row per row
    std::vector<std::uint8_t> row_is_pure;
    std::vector<std::int64_t> feature_ones;        // present cells, column by column
    // Counts of present cells since the last flush_column_counts, eight
    // columns to a word, one byte each: byte j of word w*8 + b counts
    // column w*64 + b*8 + j. At most 255 rows go into them.
    std::vector<std::uint64_t> column_bytes;
    int rows_in_column_bytes = 0;
    std::string label_text;
    std::vector<std::size_t> label_ends;           // in label_text, row by row
    std::vector<std::int64_t> impure_rows;
    std::vector<std::uint64_t> impure_absent_bits;  // words_per_row per impure row
    std::string number_scratch;
    std::vector<std::uint64_t> absent_row;
    bool shape_changed = false;
    bool out_of_memory = false;

    // Empties the piece for the next chunk, keeping what it allocated: the
    // threads share one malloc arena, so allocating anew would make them
    // wait on each other.
    void clear() {
        row_count = 0;
        present_bits.clear();
        row_is_pure.clear();
        feature_ones.clear();
        column_bytes.clear();
        rows_in_column_bytes = 0;
        label_text.clear();
        label_ends.clear();
        impure_rows.clear();
        impure_absent_bits.clear();
        shape_changed = false;
        out_of_memory = false;
    }
};

// The eight bits of a byte spread into the low bits of eight bytes.
constexpr std::array<std::uint64_t, 256> kSpreadBits = [] {
    std::array<std::uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if ((byte >> bit) & 1) table[static_cast<std::size_t>(byte)] |= std::uint64_t{1} << (8 * bit);
    return table;
}();

void flush_column_counts(std::int64_t features, PieceRows& piece) {
    if (piece.rows_in_column_bytes == 0) return;
    if (piece.feature_ones.empty()) piece.feature_ones.assign(static_cast<std::size_t>(features), 0);
    for (std::size_t k = 0; k < piece.column_bytes.size(); ++k) {
        for (std::size_t j = 0; j < 8 && k * 8 + j < static_cast<std::size_t>(features); ++j)
            piece.feature_ones[k * 8 + j] += static_cast<std::int64_t>((piece.column_bytes[k] >> (8 * j)) & 0xFF);
        piece.column_bytes[k] = 0;
    }
    piece.rows_in_column_bytes = 0;
}

// Adds a row's present cells to the piece's column counts.
void add_column_counts(const std::uint64_t* present, std::int64_t words, std::int64_t features, PieceRows& piece) {
    if (piece.column_bytes.empty()) piece.column_bytes.assign(static_cast<std::size_t>(words) * 8, 0);
    std::uint64_t* counts = piece.column_bytes.data();
    for (std::int64_t w = 0; w < words; ++w)
        for (int b = 0; b < 8; ++b) counts[w * 8 + b] += kSpreadBits[(present[w] >> (8 * b)) & 0xFF];
    if (++piece.rows_in_column_bytes == 255) flush_column_counts(features, piece);
}

// Parses one data line into the piece's next row: its present bits,
// purity, label and, for an impure row, its absent bits. False when the
// line's value fields do not fit the header's feature_count
// (value_fields_fit).
bool fill_row(std::string_view line, bool header_ends_with_lone_cr, const ProfileMatrix& matrix,
              PlainCellReader read_plain_cells, PieceRows& piece) {
    const std::int64_t row = piece.row_count++;
    const char* pos = line.data();
    const char* const end = pos + line.size();
    std::string_view field;
    if (!next_field(pos, end, field)) return false;
    piece.label_text.append(field);
    piece.label_ends.push_back(piece.label_text.size());

    piece.present_bits.resize(static_cast<std::size_t>(piece.row_count * matrix.words_per_row), 0);
    piece.row_is_pure.push_back(1);
    std::uint64_t* present = piece.present_bits.data() + row * matrix.words_per_row;
    // Absent bits are gathered aside and kept only if the row turns out impure.
    piece.absent_row.assign(static_cast<std::size_t>(matrix.words_per_row), 0);
    std::uint64_t* absent = piece.absent_row.data();
    const std::int64_t features = matrix.feature_count;
    bool pure = true;
    std::int64_t feature = 0;
    std::int64_t value_fields_past_header = 0;
    for (;;) {
        pos = skip_separators(pos, end);
        const std::int64_t grouped = read_plain_cells(pos, end - pos, features - feature, present, absent, feature);
        pos += 2 * grouped;
        feature += grouped;
        while (feature + 4 <= features && end - pos >= 8) {
            const int bits = four_plain_cells(pos);
            if (bits < 0) break;
            set_bits(present, feature, static_cast<std::uint64_t>(bits), 4);
            set_bits(absent, feature, static_cast<std::uint64_t>(~bits & 0xF), 4);
            pos += 8;
            feature += 4;
        }
        if (!next_field(pos, end, field)) break;
        if (feature == features) {
            // Only a lone carriage return at the line's end can fit here.
            if (field != "\r" || skip_separators(pos, end) != end) return false;
            value_fields_past_header = 1;
            break;
        }
        const std::uint64_t bit = std::uint64_t{1} << (feature % 64);
        switch (classify_cell(parse_field_value(field, piece.number_scratch))) {
            case CellState::present: present[feature / 64] |= bit; break;
            case CellState::absent: absent[feature / 64] |= bit; break;
            case CellState::other: pure = false; break;
        }
        ++feature;
    }
    if (!value_fields_fit(feature + value_fields_past_header, last_field_is_lone_cr(line), features,
                          header_ends_with_lone_cr))
        return false;
    // A line that fits with fewer values lacks only the header's lone
    // carriage-return column, whose cell would read as 0: absent.
    for (std::int64_t missing = feature; missing < features; ++missing)
        absent[missing / 64] |= std::uint64_t{1} << (missing % 64);
    piece.row_is_pure[static_cast<std::size_t>(row)] = pure ? 1 : 0;
    // Counted here, while the row is in cache, by the thread that filled it.
    add_column_counts(present, matrix.words_per_row, features, piece);
    if (!pure) {
        piece.impure_rows.push_back(row);
        piece.impure_absent_bits.insert(piece.impure_absent_bits.end(), piece.absent_row.begin(),
                                        piece.absent_row.end());
    }
    return true;
}

// Fills a piece's rows from its lines.
void fill_piece(std::string_view text, bool header_ends_with_lone_cr, const ProfileMatrix& matrix,
                PieceRows& piece) {
    const PlainCellReader read_plain_cells = plain_cell_reader();
    try {
        for_each_line(text, [&](std::string_view line) {
            if (!fill_row(line, header_ends_with_lone_cr, matrix, read_plain_cells, piece)) piece.shape_changed = true;
            return !piece.shape_changed;
        });
        flush_column_counts(matrix.feature_count, piece);
    } catch (const std::bad_alloc&) {
        piece.out_of_memory = true;
    }
}

// Puts a piece's rows into the matrix from row first_row on, in file
// order. The caller has checked that they fit.
void merge_piece(PieceRows& piece, std::int64_t first_row, ProfileMatrix& matrix) {
    std::copy(piece.present_bits.begin(), piece.present_bits.end(),
              matrix.present_bits.begin() + first_row * matrix.words_per_row);
    std::copy(piece.row_is_pure.begin(), piece.row_is_pure.end(), matrix.row_is_pure.begin() + first_row);
    const std::size_t base = matrix.label_text.size();
    matrix.label_text.append(piece.label_text);
    for (const std::size_t label_end : piece.label_ends) matrix.label_offsets.push_back(base + label_end);
    for (std::size_t k = 0; k < piece.impure_rows.size(); ++k)
        matrix.absent_slot[first_row + piece.impure_rows[k]] =
            static_cast<std::int64_t>(matrix.absent_bits.size()) / matrix.words_per_row + static_cast<std::int64_t>(k);
    matrix.absent_bits.insert(matrix.absent_bits.end(), piece.impure_absent_bits.begin(),
                              piece.impure_absent_bits.end());
    for (std::size_t f = 0; f < piece.feature_ones.size(); ++f) matrix.feature_ones[f] += piece.feature_ones[f];
}

// Makes the matrix `rows` rows long for merge_piece, new rows pure and
// empty. Room is reserved for as many rows as the file is foreseen to
// hold and an eighth more, since compressed data foresees at the ratio so
// far, so that the rows are seldom moved; room never used is never
// touched, and so takes no memory.
void grow_rows(ProfileMatrix& matrix, std::int64_t rows, std::int64_t rows_foreseen) {
    const auto row_count = static_cast<std::size_t>(rows);
    if (row_count > matrix.row_is_pure.capacity()) {
        const std::size_t held = matrix.row_is_pure.size();
        const std::size_t target = rows_foreseen > rows
                                       ? static_cast<std::size_t>(rows_foreseen + rows_foreseen / 8)
                                       : std::max(row_count, held + held / 2);
        const auto words = static_cast<std::size_t>(matrix.words_per_row);
        reserve_on_huge_pages(matrix.present_bits, target * words);
        matrix.row_is_pure.reserve(target);
        matrix.absent_slot.reserve(target);
        matrix.label_offsets.reserve(target + 1);
        if (held > 0) matrix.label_text.reserve(matrix.label_text.size() / held * target);
    }
    matrix.present_bits.resize(row_count * static_cast<std::size_t>(matrix.words_per_row), 0);
    matrix.row_is_pure.resize(row_count, 1);
    matrix.absent_slot.resize(row_count, -1);
}

}  // namespace

namespace {

// The one pass over runs of whole lines after the header: each run's
// pieces are checked and filled by parse(k, piece), merge(pieces) counts
// them in file order and gives the first fault, and merge_rows(), on the
// pool beside the next run's pieces, puts their rows into the matrix.
class OnePass {
public:
    OnePass(const std::string& display_path, TableShape& shape, ProfileMatrix& matrix)
        : display_path_(display_path), shape_(shape), matrix_(matrix) {
        layout_.feature_count = std::max<std::int64_t>(0, shape.header_field_count - 1);
        layout_.words_per_row = words_for_features(layout_.feature_count);
        matrix.feature_count = layout_.feature_count;
        matrix.words_per_row = layout_.words_per_row;
        matrix.feature_ones.assign(static_cast<std::size_t>(layout_.feature_count), 0);
        matrix.label_offsets.push_back(0);
        text_bytes_done_ = shape.header_bytes;
    }

    void prepare(const Pieces& pieces) {
        checks_.resize(pieces.size());
        std::vector<PieceRows>& set = rows_[filling_];
        if (set.size() < pieces.size()) set.resize(pieces.size());
        for (std::size_t k = 0; k < pieces.size(); ++k) set[k].clear();
    }

    void parse(int k, std::string_view text) {
        PieceRows& piece = rows_[filling_][static_cast<std::size_t>(k)];
        check_piece(text, find_line_fields_, display_path_, shape_, checks_[k], [&](std::string_view line) {
            if (!piece.shape_changed &&
                !fill_row(line, shape_.header_ends_with_lone_cr, layout_, read_plain_cells_, piece))
                piece.shape_changed = true;
        });
        flush_column_counts(layout_.feature_count, piece);
    }

    // `text_bytes` is what the whole file is foreseen to give, or -1.
    Status merge(const Pieces& pieces, std::int64_t text_bytes) {
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (Status fault = merge_check(checks_[k], display_path_, shape_)) return fault;
            // fill_row refuses only the lines the check refuses; this
            // would be a disagreement between the two.
            if (rows_[filling_][k].shape_changed) return changed_between_reads_failure(display_path_);
            text_bytes_done_ += static_cast<std::int64_t>(pieces[k].size());
        }
        rows_foreseen_ = text_bytes < 0 ? -1
                                        : static_cast<std::int64_t>(static_cast<double>(shape_.line_count - 1) *
                                                                    static_cast<double>(text_bytes) /
                                                                    static_cast<double>(text_bytes_done_));
        filling_ = 1 - filling_;
        to_merge_ = pieces.size();
        return std::nullopt;
    }

    void merge_rows() {
        std::vector<PieceRows>& set = rows_[1 - filling_];
        for (std::size_t k = 0; k < to_merge_; ++k) {
            const std::int64_t rows_after = matrix_.vector_count + set[k].row_count;
            grow_rows(matrix_, rows_after, rows_foreseen_);
            merge_piece(set[k], matrix_.vector_count, matrix_);
            matrix_.vector_count = rows_after;
        }
        to_merge_ = 0;
    }

    void finish() {
        merge_rows();
        matrix_.total_ones = 0;
        for (const std::int64_t ones : matrix_.feature_ones) matrix_.total_ones += ones;
    }

private:
    const std::string& display_path_;
    TableShape& shape_;
    ProfileMatrix& matrix_;
    // The rows' layout for the pieces, apart from the matrix that a merge
    // may be growing meanwhile.
    ProfileMatrix layout_;
    const LineFieldFinder find_line_fields_ = line_field_finder();
    const PlainCellReader read_plain_cells_ = plain_cell_reader();
    std::vector<PieceCheck> checks_;
    // Two sets of pieces' rows, kept from chunk to chunk: one run's rows
    // are merged into the matrix on the pool while the next run's pieces
    // fill the other set, so that the copying and its page faults do not
    // hold up the reading thread.
    std::vector<PieceRows> rows_[2];
    int filling_ = 0;           // the set the run being parsed fills
    std::size_t to_merge_ = 0;  // pieces of the other set left to merge
    std::int64_t rows_foreseen_ = -1;
    std::int64_t text_bytes_done_ = 0;
};

}  // namespace

Status read_profile_table(TableStream& stream, const std::string& display_path, TableShape& shape,
                          ProfileMatrix& matrix, WorkerPool& pool) {
    shape = TableShape{};
    matrix = ProfileMatrix{};
    if (stream.encoding() == TableEncoding::packed)
        return corrupt_data_failure(display_path, "a packed table is not read as text");
    if (Status bad = measure_header(stream, display_path, shape)) return bad;
    OnePass pass(display_path, shape, matrix);
    Status bad = parse_in_chunks(
        stream, pool, [&](const Pieces& pieces) { pass.prepare(pieces); },
        [&](int k, std::string_view text) { pass.parse(k, text); },
        [&](const Pieces& pieces) { return pass.merge(pieces, stream.text_bytes_foreseen()); },
        [&] { pass.merge_rows(); });
    if (!bad) bad = check_table_end(stream, display_path, shape);
    if (bad) {
        matrix = ProfileMatrix{};
        return bad;
    }
    pass.finish();
    return std::nullopt;
}

Status read_profile_table_in_windows(const TableStream& stream, const std::string& display_path, TableShape& shape,
                                     ProfileMatrix& matrix, WorkerPool& pool, std::size_t window_bytes,
                                     bool& read_whole) {
    shape = TableShape{};
    matrix = ProfileMatrix{};
    read_whole = false;
    const std::int64_t size = stream.size_if_known();
    const int descriptor = stream.descriptor();
    if (stream.encoding() != TableEncoding::plain || descriptor < 0 || size <= 0) return std::nullopt;
    std::unique_ptr<OnePass> pass;  // once the header is read
    WindowBuffer buffer;
    // Each window read on every thread, a slice each.
    WholeLineWindows lines(0, size, window_bytes,
                           [descriptor, &pool](std::int64_t offset, std::size_t bytes, char* into) {
                               return read_window(descriptor, offset, bytes, into, pool);
                           },
                           buffer);
    std::string_view text;
    while (lines.next(text)) {
        std::size_t used = 0;
        if (!pass) {
            const std::size_t newline = text.find('\n');
            const std::string_view line = text.substr(0, newline == std::string_view::npos ? text.size() : newline);
            if (Status bad = measure_header_line(line, display_path, shape)) return read_whole = true, bad;
            pass = std::make_unique<OnePass>(display_path, shape, matrix);
            used = std::min(text.size(), line.size() + 1);
        }
        if (used < text.size()) {
            const Pieces pieces = split_at_lines(text.substr(used), 2 * pool.threads());
            pass->prepare(pieces);
            pool.run(static_cast<int>(pieces.size()) + 1, [&](int k) {
                if (k == 0) {
                    pass->merge_rows();
                } else {
                    pass->parse(k - 1, pieces[static_cast<std::size_t>(k - 1)]);
                }
            });
            if (Status bad = pass->merge(pieces, size)) {
                matrix = ProfileMatrix{};
                return read_whole = true, bad;
            }
        }
    }
    if (lines.failed()) {
        matrix = ProfileMatrix{};
        return std::nullopt;
    }
    struct stat info;
    if (!pass || ::fstat(descriptor, &info) != 0 || info.st_size != size) {
        matrix = ProfileMatrix{};
        return std::nullopt;
    }
    read_whole = true;
    if (shape.line_count == 1 && shape.header_has_inner_cr) {
        matrix = ProfileMatrix{};
        return cr_line_endings_failure(display_path);
    }
    pass->finish();
    return std::nullopt;
}

Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix, int threads) {
    WorkerPool pool(threads);
    return fill_profile_matrix(stream, display_path, vector_count, feature_count, matrix, pool);
}

Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix, WorkerPool& pool) {
    matrix = ProfileMatrix{};
    matrix.vector_count = vector_count;
    matrix.feature_count = feature_count;
    matrix.words_per_row = words_for_features(feature_count);
    try {
        const std::size_t words =
            static_cast<std::size_t>(vector_count) * static_cast<std::size_t>(matrix.words_per_row);
        matrix.present_bits.assign(words, 0);
        matrix.absent_slot.assign(static_cast<std::size_t>(vector_count), -1);
        matrix.row_is_pure.assign(static_cast<std::size_t>(vector_count), 1);
        matrix.feature_ones.assign(static_cast<std::size_t>(feature_count), 0);
        matrix.label_offsets.reserve(static_cast<std::size_t>(vector_count) + 1);
        matrix.label_offsets.push_back(0);

        std::string_view text;
        if (!stream.next_line(text)) {  // the header, passed over
            if (stream.failed() && !stream.found_nul()) return stream_failure(stream, display_path);
            return changed_between_reads_failure(display_path);
        }
        const bool header_ends_with_lone_cr = last_field_is_lone_cr(text);
        std::int64_t rows_done = 0;
        std::vector<PieceRows> rows;  // kept from chunk to chunk
        if (Status bad = parse_in_chunks(
                stream, pool,
                [&](const Pieces& pieces) {
                    if (rows.size() < pieces.size()) rows.resize(pieces.size());
                    for (std::size_t k = 0; k < pieces.size(); ++k) rows[k].clear();
                },
                [&](int k, std::string_view piece) { fill_piece(piece, header_ends_with_lone_cr, matrix, rows[k]); },
                [&](const Pieces& pieces) -> Status {
                    for (std::size_t k = 0; k < pieces.size(); ++k) {
                        PieceRows& piece = rows[k];
                        if (piece.out_of_memory) throw std::bad_alloc();
                        if (piece.shape_changed || piece.row_count > vector_count - rows_done)
                            return changed_between_reads_failure(display_path);
                        merge_piece(piece, rows_done, matrix);
                        rows_done += piece.row_count;
                    }
                    return std::nullopt;
                }))
            return bad;
        // The first pass found no NUL byte; one now means a changed file.
        if (stream.failed() && !stream.found_nul()) return stream_failure(stream, display_path);
        if (stream.found_nul() || rows_done != vector_count) return changed_between_reads_failure(display_path);
        matrix.total_ones = 0;
        for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
    } catch (const std::bad_alloc&) {
        matrix = ProfileMatrix{};
        return out_of_memory_failure(vector_count, feature_count);
    }
    return std::nullopt;
}

}  // namespace orvandel
