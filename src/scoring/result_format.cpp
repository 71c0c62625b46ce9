#include "scoring/result_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orvandel {

// std::to_chars rounds the exact binary value half to even, as glibc's
// printf does; the test suite compares the two. Non-finite values take
// printf itself, so "nan", "-nan" and "inf" stay its own.
void append_fixed10(std::string& out, double value) {
    char digits[400];
    if (std::isfinite(value)) {
        const auto result =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 10);
        out.append(digits, result.ptr);
        return;
    }
    const int length = std::snprintf(digits, sizeof digits, "%.10f", value);
    out.append(digits, static_cast<std::size_t>(length));
}

double expected_total_answer(std::int64_t pairs_done, std::int64_t pairs_total,
                             std::int64_t pairs_above) {
    const double fraction = static_cast<double>(pairs_done) / static_cast<double>(pairs_total);
    return (1.0 / fraction) * static_cast<double>(pairs_above);
}

std::string progress_line(std::int64_t rows_done, std::int64_t vector_count,
                          double expected_total) {
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%lld / %lld complete\texpected_total_answer=%.0f\n",
                                     static_cast<long long>(rows_done),
                                     static_cast<long long>(vector_count), expected_total);
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace orvandel
