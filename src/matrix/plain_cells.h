// The common run of a presence/absence row, cells written "d\t" with each
// d a '0' or '1', read 32 cells (64 bytes) at a time. Each cell then ends
// at the one tab that follows it, as next_field would find. The scalar
// reader is the oracle; a vector reader is chosen at run time when the CPU
// has the instructions, and reads exactly the same cells.
#pragma once

#include <cstdint>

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

}  // namespace orvandel
