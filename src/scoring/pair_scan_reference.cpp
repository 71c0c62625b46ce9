#include <string>

#include "scoring/pair_scan.h"
#include "scoring/result_format.h"

namespace orvandel {

ScanOutcome scan_pairs_reference(const ProfileMatrix& matrix, const FeatureWeights& weights,
                                 const std::vector<double>& vector_entropy, double wmi_threshold,
                                 ByteWriter& result_stream, ByteWriter& console, PairTally& tally) {
    const std::int64_t n = matrix.vector_count;
    const double total_weight = static_cast<double>(weights.total_weight);
    std::string line;
    for (std::int64_t i = 0; i < n - 1; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) {
            ++tally.pairs_done;
            PairSums sums;
            for (std::int64_t c = 0; c < matrix.feature_count; ++c) {
                const CellState a = matrix.cell(i, c);
                const CellState b = matrix.cell(j, c);
                const std::int64_t w = weights.feature_weight[c];
                if (a == CellState::absent && b == CellState::absent) sums.s00 += w;
                if (a == CellState::absent && b == CellState::present) sums.s01 += w;
                if (a == CellState::present && b == CellState::absent) sums.s10 += w;
                if (a == CellState::present && b == CellState::present) sums.s11 += w;
            }
            const double wmi = wmi_from_sums(sums, total_weight, vector_entropy[i], vector_entropy[j]);
            if (wmi < wmi_threshold) {
                ++tally.pairs_below;
            } else {
                ++tally.pairs_above;
                line.clear();
                append_result_line(line, matrix.label(i), matrix.label(j), wmi);
                if (!result_stream.write(line)) return ScanOutcome::result_write_failed;
            }
        }
        const std::int64_t rows_done = i + 1;
        if (rows_done % 10 == 0) {
            const double expected =
                expected_total_answer(tally.pairs_done, tally.pairs_total, tally.pairs_above);
            if (!console.write(progress_line(rows_done, n, expected)) || !console.flush())
                return ScanOutcome::console_write_failed;
        }
    }
    return ScanOutcome::complete;
}

}  // namespace orvandel
