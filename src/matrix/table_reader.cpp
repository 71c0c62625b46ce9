#include "matrix/table_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "matrix/number_text.h"
#include "matrix/parallel_pieces.h"
#include "matrix/table_fields.h"
#include "matrix/table_messages.h"

namespace orvandel {

namespace {

Status check_data_line(std::string_view line, std::int64_t line_number,
                       const std::string& path, const TableShape& shape) {
    const std::int64_t fields = count_fields(line);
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
constexpr std::size_t kLinesPerChunk = std::size_t{16} << 20;
constexpr std::size_t kLeastPerPiece = std::size_t{256} << 10;

// Cuts a run of whole lines into up to `parts` runs of whole lines.
std::vector<std::string_view> split_at_lines(std::string_view text, int parts) {
    std::vector<std::string_view> pieces;
    const std::size_t wanted = std::max<std::size_t>(kLeastPerPiece, text.size() / static_cast<std::size_t>(parts) + 1);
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

std::int64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n')) + (text.back() != '\n');
}

}  // namespace

Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape, int threads) {
    shape = TableShape{};
    if (stream.encoding() == TableEncoding::packed)
        return corrupt_data_failure(display_path, "a packed table is not read as text");
    std::string_view line;
    if (stream.next_line(line)) {
        shape.line_count = 1;
        shape.header_field_count = count_fields(line);
        shape.header_starts_with_tab = !line.empty() && is_field_separator(line.front());
        shape.header_ends_with_lone_cr = last_field_is_lone_cr(line);
        shape.header_has_inner_cr =
            line.size() > 1 && line.substr(0, line.size() - 1).find('\r') != std::string_view::npos;
        if (shape.header_field_count == 0) return header_without_fields_failure(display_path);
    }
    // Each piece stops at its first faulty line; the earliest one in the
    // file is checked again with its line number, for the message.
    std::string_view text;
    while (stream.next_lines(text, kLinesPerChunk)) {
        const std::vector<std::string_view> pieces = split_at_lines(text, threads);
        std::vector<std::int64_t> lines(pieces.size(), 0);
        std::vector<std::string_view> faulty(pieces.size());
        std::vector<std::uint8_t> has_fault(pieces.size(), 0);
        run_pieces(static_cast<int>(pieces.size()), threads, [&](int k) {
            lines[k] = for_each_line(pieces[k], [&](std::string_view data_line) {
                // The line number is not known yet; it is put right below.
                if (!check_data_line(data_line, 0, display_path, shape)) return true;
                faulty[k] = data_line;
                has_fault[k] = 1;
                return false;
            });
        });
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            if (has_fault[k]) return check_data_line(faulty[k], shape.line_count + lines[k], display_path, shape);
            shape.line_count += lines[k];
        }
    }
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

namespace {

// Reads four cells written as "d\td\td\td\t" with each d a '0' or '1',
// the common case, from eight bytes at once: each cell then ends at the one
// separator that follows it, as next_field would find. Gives the four presence bits,
// or -1 when the bytes are anything else.
inline int four_plain_cells(const char* text) {
    if constexpr (std::endian::native != std::endian::little) return -1;
    std::uint64_t bytes;
    std::memcpy(&bytes, text, sizeof bytes);
    constexpr std::uint64_t kSeparatorLanes = 0x0100010001000100u * static_cast<unsigned char>(kFieldSeparator);
    if ((bytes & 0xFF00FF00FF00FF00u) != kSeparatorLanes) return -1;
    if ((bytes & 0x00FE00FE00FE00FEu) != 0x0030003000300030u) return -1;  // '0' or '1'
    // The low bits of bytes 0, 2, 4 and 6 gathered into bits 48..51; the
    // multiplier's other products land on distinct lower bits, so nothing
    // carries into them.
    const std::uint64_t low_bits = bytes & 0x0001000100010001u;
    constexpr std::uint64_t kGather = (1ull << 48) | (1ull << 33) | (1ull << 18) | (1ull << 3);
    return static_cast<int>(((low_bits * kGather) >> 48) & 0xF);
}

inline void set_bits(std::uint64_t* words, std::int64_t first, std::uint64_t bits, int count) {
    const int shift = static_cast<int>(first % 64);
    words[first / 64] |= bits << shift;
    if (shift + count > 64) words[first / 64 + 1] |= bits >> (64 - shift);
}

// What one piece of lines leaves for the merge, which keeps file order.
struct PieceRows {
    std::string label_text;
    std::vector<std::size_t> label_ends;           // in label_text, row by row
    std::vector<std::int64_t> impure_rows;
    std::vector<std::uint64_t> impure_absent_bits;  // words_per_row per impure row
    std::string number_scratch;
    std::vector<std::uint64_t> absent_row;
    bool shape_changed = false;
    bool out_of_memory = false;
};

// Parses one data line into row `row` of the matrix: its present bits and
// purity go straight into the matrix (rows are disjoint), its label and,
// for an impure row, its absent bits into the piece. False when the line's
// value fields do not fit the header's feature_count (value_fields_fit).
bool fill_row(std::string_view line, std::int64_t row, bool header_ends_with_lone_cr,
              ProfileMatrix& matrix, PieceRows& piece) {
    const char* pos = line.data();
    const char* const end = pos + line.size();
    std::string_view field;
    if (!next_field(pos, end, field)) return false;
    piece.label_text.append(field);
    piece.label_ends.push_back(piece.label_text.size());

    std::uint64_t* present = matrix.present_bits.data() + row * matrix.words_per_row;
    // Absent bits are gathered aside and kept only if the row turns out impure.
    piece.absent_row.assign(static_cast<std::size_t>(matrix.words_per_row), 0);
    std::uint64_t* absent = piece.absent_row.data();
    const std::int64_t features = matrix.feature_count;
    bool pure = true;
    std::int64_t feature = 0;
    std::int64_t value_fields_past_header = 0;
    for (;;) {
        pos = skip_separators(pos, end);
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
    matrix.row_is_pure[row] = pure ? 1 : 0;
    if (!pure) {
        piece.impure_rows.push_back(row);
        piece.impure_absent_bits.insert(piece.impure_absent_bits.end(), piece.absent_row.begin(),
                                        piece.absent_row.end());
    }
    return true;
}

// Fills rows first_row, first_row + 1, ... from a piece of lines.
void fill_piece(std::string_view text, std::int64_t first_row, bool header_ends_with_lone_cr,
                ProfileMatrix& matrix, PieceRows& piece) {
    try {
        std::int64_t row = first_row;
        for_each_line(text, [&](std::string_view line) {
            if (!fill_row(line, row++, header_ends_with_lone_cr, matrix, piece)) piece.shape_changed = true;
            return !piece.shape_changed;
        });
    } catch (const std::bad_alloc&) {
        piece.out_of_memory = true;
    }
}

// Appends a piece's labels and impure rows to the matrix, in file order.
void merge_piece(PieceRows& piece, ProfileMatrix& matrix) {
    const std::size_t base = matrix.label_text.size();
    matrix.label_text.append(piece.label_text);
    for (const std::size_t label_end : piece.label_ends) matrix.label_offsets.push_back(base + label_end);
    for (std::size_t k = 0; k < piece.impure_rows.size(); ++k)
        matrix.absent_slot[piece.impure_rows[k]] =
            static_cast<std::int64_t>(matrix.absent_bits.size()) / matrix.words_per_row + static_cast<std::int64_t>(k);
    matrix.absent_bits.insert(matrix.absent_bits.end(), piece.impure_absent_bits.begin(),
                              piece.impure_absent_bits.end());
}

// feature_ones and total_ones from the packed rows, each thread taking a
// range of columns so that no count is shared.
void count_ones(ProfileMatrix& matrix, int threads) {
    const std::int64_t words = matrix.words_per_row;
    const int ranges = static_cast<int>(std::min<std::int64_t>(threads, words));
    run_pieces(ranges, threads, [&](int k) {
        const std::int64_t first = words * k / ranges, last = words * (k + 1) / ranges;
        for (std::int64_t r = 0; r < matrix.vector_count; ++r) {
            const std::uint64_t* present = matrix.present_row(r);
            for (std::int64_t w = first; w < last; ++w)
                for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1)
                    ++matrix.feature_ones[w * 64 + std::countr_zero(bits)];
        }
    });
    matrix.total_ones = 0;
    for (const std::int64_t ones : matrix.feature_ones) matrix.total_ones += ones;
}

}  // namespace

Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix, int threads) {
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
        while (stream.next_lines(text, kLinesPerChunk)) {
            const std::vector<std::string_view> pieces = split_at_lines(text, threads);
            const int count = static_cast<int>(pieces.size());
            std::vector<std::int64_t> first_row(pieces.size() + 1, rows_done);
            run_pieces(count, threads, [&](int k) { first_row[k + 1] = count_lines(pieces[k]); });
            for (int k = 0; k < count; ++k) first_row[k + 1] += first_row[k];  // counts to first rows
            if (first_row[count] > vector_count) return changed_between_reads_failure(display_path);
            std::vector<PieceRows> rows(pieces.size());
            run_pieces(count, threads, [&](int k) { fill_piece(pieces[k], first_row[k], header_ends_with_lone_cr, matrix, rows[k]); });
            for (PieceRows& piece : rows) {
                if (piece.out_of_memory) throw std::bad_alloc();
                if (piece.shape_changed) return changed_between_reads_failure(display_path);
                merge_piece(piece, matrix);
            }
            rows_done = first_row[count];
        }
        // The first pass found no NUL byte; one now means a changed file.
        if (stream.failed() && !stream.found_nul()) return stream_failure(stream, display_path);
        if (stream.found_nul() || rows_done != vector_count) return changed_between_reads_failure(display_path);
        count_ones(matrix, threads);
    } catch (const std::bad_alloc&) {
        matrix = ProfileMatrix{};
        return out_of_memory_failure(vector_count, feature_count);
    }
    return std::nullopt;
}

}  // namespace orvandel
