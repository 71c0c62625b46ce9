#include "matrix/table_reader.h"

#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include "matrix/number_text.h"
#include "matrix/table_messages.h"

namespace orvandel {

namespace {

// Fields are maximal runs of non-tab bytes; runs of tabs and tabs at either
// end of a line separate nothing. Also reports whether a NUL byte occurs.
std::int64_t count_fields(std::string_view line, bool& has_nul) {
    // A field starts wherever a non-tab byte follows a tab or the line's
    // start; written without a carried state so that it vectorises.
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t size = line.size();
    if (size == 0) {
        has_nul = false;
        return 0;
    }
    std::int64_t fields = bytes[0] != '\t';
    unsigned char nul_seen = bytes[0] == 0;
    for (std::size_t k = 1; k < size; ++k) {
        fields += (bytes[k] != '\t') & (bytes[k - 1] == '\t');
        nul_seen |= bytes[k] == 0;
    }
    has_nul = nul_seen != 0;
    return fields;
}

Status check_data_line(std::string_view line, std::int64_t line_number,
                       const std::string& path, const TableShape& shape) {
    bool has_nul = false;
    const std::int64_t fields = count_fields(line, has_nul);
    if (has_nul) return nul_byte_failure(path, line_number);
    if (fields == 0) return empty_line_failure(path, line_number);
    const std::int64_t feature_count = shape.header_field_count - 1;
    if (fields - 1 != feature_count) {
        const bool corner_missing =
            shape.header_starts_with_tab && fields - 1 == feature_count + 1;
        return field_count_failure(path, line_number, fields - 1, feature_count,
                                   corner_missing);
    }
    return std::nullopt;
}

Failure stream_failure(const TableStream& stream, const std::string& path) {
    if (!stream.corruption().empty()) return corrupt_data_failure(path, stream.corruption());
    return read_failure(path, stream.read_errno());
}

}  // namespace

Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape) {
    shape = TableShape{};
    std::string_view line;
    while (stream.next_line(line)) {
        ++shape.line_count;
        if (shape.line_count == 1) {
            bool has_nul = false;
            shape.header_field_count = count_fields(line, has_nul);
            shape.header_starts_with_tab = !line.empty() && line.front() == '\t';
            shape.header_has_inner_cr = line.size() > 1 && line.substr(0, line.size() - 1).find('\r') != std::string_view::npos;
            if (has_nul) return nul_byte_failure(display_path, 1);
            if (shape.header_field_count == 0) return header_without_fields_failure(display_path);
            continue;
        }
        if (Status bad = check_data_line(line, shape.line_count, display_path, shape)) return bad;
    }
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
// the common case, from eight bytes at once. Gives the four presence bits,
// or -1 when the bytes are anything else.
inline int four_plain_cells(const char* text) {
    if constexpr (std::endian::native != std::endian::little) return -1;
    std::uint64_t bytes;
    std::memcpy(&bytes, text, sizeof bytes);
    if ((bytes & 0xFF00FF00FF00FF00u) != 0x0900090009000900u) return -1;  // tabs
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

// Parses one data line into row `row` of the matrix. The caller has sized
// the matrix; the line must have exactly feature_count value fields.
bool fill_row(std::string_view line, std::int64_t row, ProfileMatrix& matrix,
              std::string& scratch, std::vector<std::uint64_t>& absent_row) {
    const char* pos = line.data();
    const char* const end = pos + line.size();
    auto next_field = [&](std::string_view& field) {
        while (pos < end && *pos == '\t') ++pos;
        if (pos == end) return false;
        const char* start = pos;
        while (pos < end && *pos != '\t') ++pos;
        field = std::string_view(start, static_cast<std::size_t>(pos - start));
        return true;
    };

    std::string_view field;
    if (!next_field(field)) return false;
    matrix.label_text.append(field);
    matrix.label_offsets.push_back(matrix.label_text.size());

    std::uint64_t* present = matrix.present_bits.data() + row * matrix.words_per_row;
    // Absent bits are gathered aside and kept only if the row turns out impure.
    absent_row.assign(static_cast<std::size_t>(matrix.words_per_row), 0);
    std::uint64_t* absent = absent_row.data();
    const std::int64_t features = matrix.feature_count;
    bool pure = true;
    std::int64_t feature = 0;
    for (;;) {
        while (pos < end && *pos == '\t') ++pos;
        while (feature + 4 <= features && end - pos >= 8) {
            const int bits = four_plain_cells(pos);
            if (bits < 0) break;
            set_bits(present, feature, static_cast<std::uint64_t>(bits), 4);
            set_bits(absent, feature, static_cast<std::uint64_t>(~bits & 0xF), 4);
            pos += 8;
            feature += 4;
        }
        if (!next_field(field)) break;
        if (feature == features) return false;
        const std::uint64_t bit = std::uint64_t{1} << (feature % 64);
        switch (classify_cell(parse_field_value(field, scratch))) {
            case CellState::present: present[feature / 64] |= bit; break;
            case CellState::absent: absent[feature / 64] |= bit; break;
            case CellState::other: pure = false; break;
        }
        ++feature;
    }
    matrix.row_is_pure[row] = pure ? 1 : 0;
    if (!pure) {
        matrix.absent_slot[row] = static_cast<std::int64_t>(matrix.absent_bits.size()) / matrix.words_per_row;
        matrix.absent_bits.insert(matrix.absent_bits.end(), absent_row.begin(), absent_row.end());
    }
    for (std::int64_t w = 0; w < matrix.words_per_row; ++w) {
        matrix.total_ones += std::popcount(present[w]);
        for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1)
            ++matrix.feature_ones[w * 64 + std::countr_zero(bits)];
    }
    return feature == features;
}

}  // namespace

Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix) {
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

        std::string scratch;
        std::vector<std::uint64_t> absent_row;
        std::string_view line;
        std::int64_t line_index = 0;
        while (stream.next_line(line)) {
            if (line_index > 0) {
                const std::int64_t row = line_index - 1;
                if (row >= vector_count || !fill_row(line, row, matrix, scratch, absent_row))
                    return changed_between_reads_failure(display_path);
            }
            ++line_index;
        }
        if (stream.failed()) return stream_failure(stream, display_path);
        if (line_index != vector_count + 1) return changed_between_reads_failure(display_path);
    } catch (const std::bad_alloc&) {
        matrix = ProfileMatrix{};
        return out_of_memory_failure(vector_count, feature_count);
    }
    return std::nullopt;
}

}  // namespace orvandel
