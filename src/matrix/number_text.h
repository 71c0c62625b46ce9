// Text to double by the C library's rules: leading white space skipped, the
// longest numeric prefix converted (decimal, hexadecimal, inf, nan), the rest
// ignored, 0 when there is no number at all.
#pragma once

#include <string>
#include <string_view>

namespace orvandel {

double parse_leading_double(const char* text);

// True when all of `text` is one number as strtod reads it, white space
// allowed before and after; `value` is then strtod's value. "0,3", "0.3x",
// "abc" and "" are not numbers.
bool parse_whole_double(const char* text, double& value);

// The same for a field that is not NUL-terminated. The plain tokens "0" and
// "1", with or without a trailing carriage return, skip the C library; its
// result for them is the same.
inline double parse_field_value(std::string_view field, std::string& scratch) {
    if (field.size() == 1 || (field.size() == 2 && field[1] == '\r')) {
        if (field[0] == '0') return 0.0;
        if (field[0] == '1') return 1.0;
    }
    scratch.assign(field);
    return parse_leading_double(scratch.c_str());
}

}  // namespace orvandel
