// The p_value and q_value columns of a result line.
#pragma once

#include <cstdio>
#include <string>

#include "output/pair_sink.h"

namespace orvandel {

// "%.6e", as C prints it.
inline void append_scientific6(std::string& out, double value) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.6e", value);
    out.append(text, static_cast<std::size_t>(length));
}

// "\t1.234568e-05\t3.000000e-02"
inline void append_significance_columns(std::string& out, const PairRecord& pair) {
    out.push_back('\t');
    append_scientific6(out, pair.p_value);
    out.push_back('\t');
    append_scientific6(out, pair.q_value);
}

}  // namespace orvandel
