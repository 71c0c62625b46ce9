// The common run of a presence/absence row, cells written "d\t" with each
// d a '0' or '1', read 32 cells (64 bytes) at a time. Each cell then ends
// at the one tab that follows it, as next_field would find. The scalar
// reader is the oracle; a vector reader is chosen at run time when the CPU
// has the instructions, and reads exactly the same cells.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "matrix/table_fields.h"

namespace orvandel {

inline constexpr int kPlainCellGroup = 32;

// Reads whole groups of 32 plain cells from `text` while a group fits in
// `bytes` and in `cells_left` and all of its cells are plain; sets each
// cell's bit in `present` ('1') or `absent` ('0'), bit `first_bit` for the
// first cell. Gives the cells read, a multiple of 32.
using PlainCellReader = std::int64_t (*)(const char* text, std::int64_t bytes, std::int64_t cells_left,
                                         std::uint64_t* present, std::uint64_t* absent, std::int64_t first_bit);

std::int64_t read_plain_cells_scalar(const char* text, std::int64_t bytes, std::int64_t cells_left,
                                     std::uint64_t* present, std::uint64_t* absent, std::int64_t first_bit);

// The vector reader where this build and CPU have one, else the scalar.
PlainCellReader plain_cell_reader();
// Whether plain_cell_reader() is a vector reader, for the tests.
bool plain_cell_reader_is_vector();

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

}  // namespace orvandel
