// The text of result lines and progress lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvandel {

// Appends value as printf's "%.10f" would print it.
void append_fixed10(std::string& out, double value);

// Appends "label_i \t label_j \t wmi \n".
inline void append_result_line(std::string& out, std::string_view label_i,
                               std::string_view label_j, double wmi) {
    out.append(label_i);
    out.push_back('\t');
    out.append(label_j);
    out.push_back('\t');
    append_fixed10(out, wmi);
    out.push_back('\n');
}

// The projected number of passing pairs, from the pass rate so far.
double expected_total_answer(std::int64_t pairs_done, std::int64_t pairs_total,
                             std::int64_t pairs_above);

std::string progress_line(std::int64_t rows_done, std::int64_t vector_count,
                          double expected_total);

}  // namespace orvandel
