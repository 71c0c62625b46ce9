/*
 * Scores pairs of rows one cell at a time on a single thread, as the plain yardstick for the
 * faster scan. Each visited pair passes from weighted sums to a score, then through the threshold,
 * the request's filters and the significance cut, and survivors are encoded into a text buffer.
 * The buffer is sealed and emitted once per first row, before any progress report, so a mark never
 * runs ahead of the output. The first failure ends the scan without finishing the sink.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "scoring/pair_details.h"
#include "scoring/pair_scan.h"

namespace orvandel {

Status scan_pairs_reference(const ScanInput& input, const ScanRequest& request, PairSink& sink,
                            ScanProgress& progress, PairTally& tally) {
    const ProfileMatrix& matrix = input.matrix;
    const FeatureWeights& weights = input.weights;
    const std::int64_t n = matrix.vector_count;
    const double total_weight = static_cast<double>(weights.total_weight);
    const std::unique_ptr<PairEncoder> encoder = sink.make_encoder();
    if (Status bad = sink.start()) return bad;
    std::string output;
    const std::int64_t first = std::max<std::int64_t>(request.first_rows.begin, 0);
    // The last row has no later partner: with n = 5, first rows stop at 3. With n below 2 the loop
    // is skipped, yet the sink is still started and finished.
    const std::int64_t end = std::min(request.first_rows.end, n - 1);
    ScanProgressMark mark;
    mark.vector_count = n;
    for (std::int64_t i = first; i < end; ++i) {
        for (std::int64_t j = i + 1; j < n; ++j) {
            if (!request_visits(request, i, j)) continue;
            ++tally.pairs_done;
            ++mark.pairs_done;
            PairSums sums;
            PairRecord record{i, j};
            for (std::int64_t c = 0; c < matrix.feature_count; ++c) {
                const CellState a = matrix.cell(i, c);
                const CellState b = matrix.cell(j, c);
                const std::int64_t w = weights.feature_weight[c];
                // A column adds to a sum only when both cells are absent or present; any other
                // state leaves all four sums and counts untouched.
                if (a == CellState::absent && b == CellState::absent) sums.s00 += w, ++record.neither;
                if (a == CellState::absent && b == CellState::present) sums.s01 += w, ++record.only_second;
                if (a == CellState::present && b == CellState::absent) sums.s10 += w, ++record.only_first;
                if (a == CellState::present && b == CellState::present) sums.s11 += w, ++record.both;
            }
            record.wmi = wmi_from_sums(sums, total_weight, input.vector_entropy[i], input.vector_entropy[j]);
            // A NaN score compares false here and so counts as above.
            if (record.wmi < input.wmi_threshold) {
                ++tally.pairs_below;
                continue;
            }
            ++tally.pairs_above;
            ++mark.pairs_above;
            record.s00 = sums.s00, record.s01 = sums.s01, record.s10 = sums.s10, record.s11 = sums.s11;
            record.direction = pair_direction(sums);
            if (!request_keeps(request, record)) continue;
            if (request.significance != nullptr && !mark_significance(*request.significance, record)) continue;
            // Cleared only now, since the filter reads the direction and the significance test may
            // read the counts.
            if (!request.details) {
                record.both = record.only_first = record.only_second = record.neither = 0;
                if (request.only == DirectionFilter::any) record.direction = PairDirection::neither;
            }
            ++tally.pairs_written;
            encoder->add({&record, 1}, output);
        }
        if (Status bad = encoder->seal(output)) return bad;
        if (Status bad = sink.emit(output)) return bad;
        output.clear();
        mark.rows_done = i + 1;
        // With 24 first rows from row 0, marks come at 10 and 20 only.
        if (mark.rows_done % 10 == 0)
            if (Status bad = progress.report(mark)) return bad;
    }
    return sink.finish();
}

}  // namespace orvandel
