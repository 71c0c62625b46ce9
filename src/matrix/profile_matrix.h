// The presence/absence table held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvandel {

// What the scoring needs to know of one cell. The table's doubles are not
// kept: every score depends only on whether a value is exactly 1, exactly 0
// (negative zero included) or neither.
enum class CellState : std::uint8_t { absent = 0, present = 1, other = 2 };

inline CellState classify_cell(double value) {
    if (value == 1.0) return CellState::present;
    if (value == 0.0) return CellState::absent;
    return CellState::other;
}

// Packed layout. Each gene vector (row) owns `words_per_row` 64-bit words in
// `present_bits`, at offset row * words_per_row. Feature c lives in word
// c / 64, bit c % 64 (least significant bit first). A present bit is set
// exactly when the cell's value is exactly 1.
//
// Most rows hold only 0 and 1 ("pure" rows): their absent cells are the
// complement of the present ones, and nothing more is stored. A row with
// any other value (0.5, nan, ...) also gets a slot in `absent_bits`, at
// offset absent_slot[row] * words_per_row, with a bit set exactly when the
// value is exactly 0; its other cells are in neither.
// Invariants:
//  - row_is_pure[r] is 1 exactly when every cell of row r is 0 or 1, and
//    absent_slot[r] is then -1;
//  - a cell is never both present and absent;
//  - padding bits past feature_count in the last word are zero in both.
struct ProfileMatrix {
    std::int64_t vector_count = 0;
    std::int64_t feature_count = 0;
    std::int64_t words_per_row = 0;

    std::vector<std::uint64_t> present_bits;
    std::vector<std::uint64_t> absent_bits;  // impure rows only
    std::vector<std::int64_t> absent_slot;   // per row; -1 for pure rows
    std::vector<std::uint8_t> row_is_pure;

    // Labels are kept end to end in one text; label r spans
    // [label_offsets[r], label_offsets[r + 1]).
    std::string label_text;
    std::vector<std::uint64_t> label_offsets;

    std::vector<std::int64_t> feature_ones;  // rows whose cell is exactly 1, per feature
    std::int64_t total_ones = 0;              // sum of feature_ones

    std::string_view label(std::int64_t row) const {
        return std::string_view(label_text).substr(
            label_offsets[row], label_offsets[row + 1] - label_offsets[row]);
    }
    const std::uint64_t* present_row(std::int64_t row) const {
        return present_bits.data() + row * words_per_row;
    }
    // Only for rows that are not pure.
    const std::uint64_t* absent_row(std::int64_t row) const {
        return absent_bits.data() + absent_slot[row] * words_per_row;
    }
    CellState cell(std::int64_t row, std::int64_t feature) const {
        const std::uint64_t bit = std::uint64_t{1} << (feature % 64);
        const std::int64_t word = feature / 64;
        if (present_row(row)[word] & bit) return CellState::present;
        if (row_is_pure[row] || (absent_row(row)[word] & bit)) return CellState::absent;
        return CellState::other;
    }
};

inline std::int64_t words_for_features(std::int64_t feature_count) {
    return (feature_count + 63) / 64;
}

// Mask of the valid bits in the last word of a row; all ones when the
// feature count is a multiple of 64.
inline std::uint64_t tail_mask(std::int64_t feature_count) {
    const int used = static_cast<int>(feature_count % 64);
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

}  // namespace orvandel
