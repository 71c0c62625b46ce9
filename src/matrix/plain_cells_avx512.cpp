// The plain-cell reader on AVX-512BW. Built with its own instruction-set
// flags, and called only once the CPU has said it has them.
#include <immintrin.h>

#include <cstdint>

namespace orvandel {

std::int64_t read_plain_cells_avx512(const char* text, std::int64_t bytes, std::int64_t cells_left,
                                     std::uint64_t* present, std::uint64_t* absent, std::int64_t first_bit) {
    // Each 16-bit lane holds one cell: its digit in the low byte, the tab
    // after it in the high byte.
    const __m512i keep = _mm512_set1_epi16(static_cast<short>(0xFFFE));
    const __m512i plain = _mm512_set1_epi16(static_cast<short>(0x0930));  // '\t' over '0' or '1'
    const __m512i low_bit = _mm512_set1_epi16(1);
    std::int64_t cells = 0;
    while (cells_left - cells >= 32 && bytes - 2 * cells >= 64) {
        const __m512i lanes = _mm512_loadu_si512(text + 2 * cells);
        if (_mm512_cmpeq_epi16_mask(_mm512_and_si512(lanes, keep), plain) != 0xFFFFFFFFu) return cells;
        const std::uint64_t bits = _mm512_test_epi16_mask(lanes, low_bit);
        const std::int64_t first = first_bit + cells;
        const int shift = static_cast<int>(first % 64);
        present[first / 64] |= bits << shift;
        absent[first / 64] |= (~bits & 0xFFFFFFFFu) << shift;
        if (shift > 32) {
            present[first / 64 + 1] |= bits >> (64 - shift);
            absent[first / 64 + 1] |= (~bits & 0xFFFFFFFFu) >> (64 - shift);
        }
        cells += 32;
    }
    return cells;
}

}  // namespace orvandel
