// The result file's lines: "label_a \t label_b \t wmi \n", WMI as "%.10f";
// with the details, five more columns before the newline, and with
// significance the p- and q-values after those.
#pragma once

#include <charconv>
#include <span>
#include <string>
#include <string_view>

#include "matrix/profile_matrix.h"
#include "output/number_format.h"
#include "output/significance_columns.h"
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

// The lines of `records`, without details or significance: the same bytes
// as append_result_line of each, written in place.
void append_plain_result_lines(const ProfileMatrix& matrix, std::span<const PairRecord> records, std::string& out);

inline char direction_sign(PairDirection direction) {
    return direction == PairDirection::associated ? '+' : direction == PairDirection::dissociated ? '-' : '0';
}

// "\t+\t3\t1\t0\t2": the direction and the four cell counts.
inline void append_detail_columns(std::string& out, const PairRecord& pair) {
    out.push_back('\t');
    out.push_back(direction_sign(pair.direction));
    for (const std::int64_t count : {pair.both, pair.only_first, pair.only_second, pair.neither}) {
        char digits[24];
        out.push_back('\t');
        out.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
    }
}

struct ResultColumns {
    bool details = false;  // direction, both, only_first, only_second, neither
    bool header = false;   // a first line naming the columns
    bool significance = false;  // p_value, q_value
};

class ResultLineFormat final : public PairTextFormat {
public:
    explicit ResultLineFormat(const ProfileMatrix& matrix, ResultColumns columns = {})
        : matrix_(matrix), columns_(columns) {}

    std::string header() const override {
        if (!columns_.header) return {};
        std::string names = columns_.details ? "gene_a\tgene_b\twmi\tdirection\tboth\tonly_first\tonly_second\tneither"
                                             : "gene_a\tgene_b\twmi";
        if (columns_.significance) names += "\tp_value\tq_value";
        return names + "\n";
    }

    void append(std::span<const PairRecord> records, std::string& out) const override {
        if (!columns_.details && !columns_.significance) {
            append_plain_result_lines(matrix_, records, out);
            return;
        }
        for (const PairRecord& pair : records) {
            out.append(matrix_.label(pair.row_a));
            out.push_back('\t');
            out.append(matrix_.label(pair.row_b));
            out.push_back('\t');
            append_fixed10(out, pair.wmi);
            if (columns_.details) append_detail_columns(out, pair);
            if (columns_.significance) append_significance_columns(out, pair);
            out.push_back('\n');
        }
    }

private:
    const ProfileMatrix& matrix_;
    ResultColumns columns_;
};

}  // namespace orvandel
