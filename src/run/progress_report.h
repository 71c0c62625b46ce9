// The console's progress lines during the scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "output/byte_writer.h"
#include "scoring/pair_scan.h"

namespace orvandel {

// The projected number of passing pairs, from the pass rate so far.
double expected_total_answer(std::int64_t pairs_done, std::int64_t pairs_total, std::int64_t pairs_above);

std::string progress_line(std::int64_t rows_done, std::int64_t vector_count, double expected_total);

// Writes one progress line per mark, and flushes the console at the first
// line, then at most every kProgressFlushGap, and at finish(): a flush per
// line made a table of 100,000 genes 10,000 small writes, which cost more
// than the rest of a fast run when the console is a job's log file.
class ConsoleProgress final : public ScanProgress {
public:
    static constexpr std::chrono::milliseconds kProgressFlushGap{50};

    ConsoleProgress(ByteWriter& console, std::int64_t pairs_total) : console_(console), pairs_total_(pairs_total) {}
    Status report(const ScanProgressMark& mark) override;
    // Writes out the lines still held, once the scan is over.
    Status finish();

private:
    ByteWriter& console_;
    std::int64_t pairs_total_;
    std::optional<std::chrono::steady_clock::time_point> flushed_;  // none before the first line
};

}  // namespace orvandel
