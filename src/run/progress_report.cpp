/*
 * Turns each scan mark into a console line with a projected count of passing pairs, holding lines
 * in the writer between timed flushes, so finish() must follow the last mark.
 */
#include "run/progress_report.h"

#include <cstdio>

#include "output/output_messages.h"

namespace orvandel {

double expected_total_answer(std::int64_t pairs_done, std::int64_t pairs_total, std::int64_t pairs_above) {
    // Only a selection of pairs (a filter, --collapse) leaves the first ten
    // rows without a scored pair: nothing is projected then, rather than
    // 0 / 0.
    if (pairs_done == 0) return 0;
    // Scales the count so far by the inverse of the share done: 25 of 100 pairs with 5 above gives
    // 4 * 5 = 20.
    const double fraction = static_cast<double>(pairs_done) / static_cast<double>(pairs_total);
    return (1.0 / fraction) * static_cast<double>(pairs_above);
}

std::string progress_line(std::int64_t rows_done, std::int64_t vector_count, double expected_total) {
    char text[128];
    // The returned length ignores truncation, so the line must stay under 128 characters for the
    // copy below to remain inside the buffer.
    const int length = std::snprintf(text, sizeof text, "%lld / %lld complete\texpected_total_answer=%.0f\n",
                                     static_cast<long long>(rows_done), static_cast<long long>(vector_count),
                                     expected_total);
    return std::string(text, static_cast<std::size_t>(length));
}

Status ConsoleProgress::report(const ScanProgressMark& mark) {
    const double expected = expected_total_answer(mark.pairs_done, pairs_total_, mark.pairs_above);
    if (!console_.write(progress_line(mark.rows_done, mark.vector_count, expected)))
        return console_write_failure(console_.error_number());
    const auto now = std::chrono::steady_clock::now();
    // With a flush at 0 ms, a line at 30 ms is held and goes out with one at 60 ms.
    if (flushed_ && now - *flushed_ < kProgressFlushGap) return std::nullopt;
    flushed_ = now;
    return finish();
}

Status ConsoleProgress::finish() {
    if (!console_.flush()) return console_write_failure(console_.error_number());
    return std::nullopt;
}

}  // namespace orvandel
