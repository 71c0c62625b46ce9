// The p_value and q_value columns of a result line.
#pragma once

#include <charconv>
#include <string>

#include "output/pair_sink.h"

namespace orvandel {

// "%.6e", as C prints it (to_chars gives the same characters, correctly
// rounded, several times faster).
inline void append_scientific6(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    out.append(text, result.ptr);
}

// "\t1.234568e-05\t3.000000e-02"
inline void append_significance_columns(std::string& out, const PairRecord& pair) {
    out.push_back('\t');
    append_scientific6(out, pair.p_value);
    out.push_back('\t');
    append_scientific6(out, pair.q_value);
}

}  // namespace orvandel
