/*
 * Splits text into lines with memchr and count_fields, and picks at run time between that scalar
 * finder and the AVX-512 one. Both share one signature, so callers hold a plain function pointer.
 */
#include "matrix/line_fields.h"

#include <cstring>
#include <string_view>

#include "matrix/table_fields.h"

namespace orvandel {

#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
std::size_t find_line_fields_avx512(const char* text, std::size_t size, LineFields* lines, std::size_t capacity);
#endif

std::size_t find_line_fields_scalar(const char* text, std::size_t size, LineFields* lines, std::size_t capacity) {
    std::size_t count = 0, start = 0;
    while (start < size && count < capacity) {
        const void* newline = std::memchr(text + start, '\n', size - start);
        const std::size_t end = newline == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(newline) - text);
        // "a\tb\n\nc" gives ends 3, 4 and 6; the last is the text's size, as no newline follows.
        // Text that ends in a newline adds no empty line after it.
        lines[count++] = {end, count_fields(std::string_view(text + start, end - start))};
        start = end + 1;
    }
    return count;
}

LineFieldFinder line_field_finder() {
#if ORVANDEL_HAVE_AVX2_AVX512_KERNELS
    // A static local is initialised once, even with several threads calling, so the CPU is queried
    // only on the first call.
    static const LineFieldFinder chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("popcnt")
                   ? find_line_fields_avx512
                   : find_line_fields_scalar;
    }();
    return chosen;
#else
    return find_line_fields_scalar;
#endif
}

bool line_field_finder_is_vector() { return line_field_finder() != find_line_fields_scalar; }

}  // namespace orvandel
