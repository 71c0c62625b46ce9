// The line and field finder on AVX-512BW, 64 bytes at a time. Built with
// its own instruction-set flags, and called only once the CPU has said it
// has them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "matrix/line_fields.h"

namespace orvandel {

std::size_t find_line_fields_avx512(const char* text, std::size_t size, LineFields* lines, std::size_t capacity) {
    if (size == 0 || capacity == 0) return 0;
    const __m512i tab = _mm512_set1_epi8('\t');
    const __m512i newline = _mm512_set1_epi8('\n');
    std::size_t count = 0;
    std::int64_t fields = 0;          // field starts so far in the open line
    std::uint64_t after_break = 1;    // the next byte follows a tab, a newline or the start
    for (std::size_t block = 0; block < size; block += 64) {
        const std::size_t left = size - block;
        const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        // A masked load reads no byte outside the mask, so none past the text.
        const __m512i bytes = _mm512_maskz_loadu_epi8(valid, text + block);
        const std::uint64_t newlines = _mm512_mask_cmpeq_epi8_mask(valid, bytes, newline);
        const std::uint64_t breaks = _mm512_mask_cmpeq_epi8_mask(valid, bytes, tab) | newlines;
        std::uint64_t starts = ~breaks & valid & ((breaks << 1) | after_break);
        after_break = breaks >> 63;
        for (std::uint64_t rest = newlines; rest != 0; rest &= rest - 1) {
            const int at = static_cast<int>(_tzcnt_u64(rest));
            const std::uint64_t before = (std::uint64_t{1} << at) - 1;
            fields += _mm_popcnt_u64(starts & before);
            starts &= ~before;
            lines[count++] = {block + static_cast<std::size_t>(at), fields};
            fields = 0;
            if (count == capacity) return count;
        }
        fields += _mm_popcnt_u64(starts);
    }
    // A last line without its newline.
    const std::size_t last_start = count == 0 ? 0 : lines[count - 1].end + 1;
    if (last_start < size) lines[count++] = {size, fields};
    return count;
}

}  // namespace orvandel
