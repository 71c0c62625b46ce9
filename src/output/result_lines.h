// The result file's lines: "label_a \t label_b \t wmi \n", WMI as "%.10f".
#pragma once

#include <string>
#include <string_view>

#include "matrix/profile_matrix.h"
#include "output/number_format.h"
#include "output/text_sink.h"

namespace orvandel {

inline void append_result_line(std::string& out, std::string_view label_a, std::string_view label_b,
                               double wmi) {
    out.append(label_a);
    out.push_back('\t');
    out.append(label_b);
    out.push_back('\t');
    append_fixed10(out, wmi);
    out.push_back('\n');
}

class ResultLineFormat final : public PairTextFormat {
public:
    explicit ResultLineFormat(const ProfileMatrix& matrix) : matrix_(matrix) {}

    void append(std::span<const PairRecord> records, std::string& out) const override {
        for (const PairRecord& pair : records)
            append_result_line(out, matrix_.label(pair.row_a), matrix_.label(pair.row_b), pair.wmi);
    }

private:
    const ProfileMatrix& matrix_;
};

}  // namespace orvandel
