// The console's progress lines during the scan.
#pragma once

#include <cstdint>
#include <string>

#include "output/byte_writer.h"
#include "scoring/pair_scan.h"

namespace orvandel {

// The projected number of passing pairs, from the pass rate so far.
double expected_total_answer(std::int64_t pairs_done, std::int64_t pairs_total, std::int64_t pairs_above);

std::string progress_line(std::int64_t rows_done, std::int64_t vector_count, double expected_total);

// Writes and flushes one progress line per mark.
class ConsoleProgress final : public ScanProgress {
public:
    ConsoleProgress(ByteWriter& console, std::int64_t pairs_total) : console_(console), pairs_total_(pairs_total) {}
    Status report(const ScanProgressMark& mark) override;

private:
    ByteWriter& console_;
    std::int64_t pairs_total_;
};

}  // namespace orvandel
