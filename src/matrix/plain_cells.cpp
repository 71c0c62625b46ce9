/*
 * Reads plain cells in groups of 32 into two bit arrays, with the scalar or the AVX-512 reader,
 * chosen once per process. Bits are only ever ORed in, so the target bits must be zero beforehand.
 */
#include "matrix/plain_cells.h"

#include <bit>
#include <cstring>

#include "matrix/table_fields.h"

namespace orvandel {

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
std::int64_t read_plain_cells_avx512(const char* text, std::int64_t bytes, std::int64_t cells_left,
                                     std::uint64_t* present, std::uint64_t* absent, std::int64_t first_bit);
#endif

namespace {

// With first = 40, the low 24 bits fill bits 40..63 of word 0 and the other 8 start word 1. The
// test keeps a group that ends within its word from touching the next one, and avoids an undefined
// shift by 64 when shift is 0.
void set_group(std::uint64_t* words, std::int64_t first, std::uint64_t bits) {
    const int shift = static_cast<int>(first % 64);
    words[first / 64] |= bits << shift;
    if (shift + kPlainCellGroup > 64) words[first / 64 + 1] |= bits >> (64 - shift);
}

bool cpu_has_avx512bw() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

}  // namespace

std::int64_t read_plain_cells_scalar(const char* text, std::int64_t bytes, std::int64_t cells_left,
                                     std::uint64_t* present, std::uint64_t* absent, std::int64_t first_bit) {
    std::int64_t cells = 0;
    while (cells_left - cells >= kPlainCellGroup && bytes - 2 * cells >= 2 * kPlainCellGroup) {
        std::uint64_t bits = 0;
        for (int k = 0; k < kPlainCellGroup / 4; ++k) {
            const int four = four_plain_cells(text + 2 * cells + 8 * k);
            // Leaves before set_group, so a group that is not wholly plain sets no bits.
            if (four < 0) return cells;
            bits |= static_cast<std::uint64_t>(four) << (4 * k);
        }
        set_group(present, first_bit + cells, bits);
        // Without the mask, the inverted upper half would mark cells beyond this group absent.
        set_group(absent, first_bit + cells, ~bits & 0xFFFFFFFFu);
        cells += kPlainCellGroup;
    }
    return cells;
}

PlainCellReader plain_cell_reader() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    static const PlainCellReader chosen = cpu_has_avx512bw() ? read_plain_cells_avx512 : read_plain_cells_scalar;
    return chosen;
#else
    return read_plain_cells_scalar;
#endif
}

bool plain_cell_reader_is_vector() { return plain_cell_reader() != read_plain_cells_scalar; }

}  // namespace orvandel
