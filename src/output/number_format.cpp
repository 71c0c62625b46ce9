#include "output/number_format.h"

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

}  // namespace orvandel
