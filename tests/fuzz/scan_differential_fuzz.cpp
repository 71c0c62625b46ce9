// A whole scan on small tables, the fast engine against the straightforward
// scan: any difference in bytes, counts or decisions aborts.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "../scan_capture.h"
#include "fuzz_support.h"
#include "scoring/pair_scan.h"
#include "scoring/weight_kernel.h"

using namespace orvandel;

namespace {

// The first byte picks the threshold: special values, an exact score of
// the table (a tie), or a plain fraction.
double pick_threshold(std::uint8_t choice, const std::string& all_scores) {
    const double inf = std::numeric_limits<double>::infinity();
    switch (choice % 8) {
        case 0: return std::nan("");
        case 1: return inf;
        case 2: return -inf;
        case 3: return 0.0;
        case 4:
        case 5: {
            // Each result line ends in its score, so the text after the last tab before every
            // newline is parsed. A choice of 12 over five scores takes index 12 % 5 = 2, the
            // third, which puts the threshold on a score the table has.
            std::vector<double> scores;
            for (std::size_t pos = all_scores.find('\n'); pos != std::string::npos; pos = all_scores.find('\n', pos + 1))
                scores.push_back(std::strtod(all_scores.c_str() + all_scores.rfind('\t', pos) + 1, nullptr));
            if (!scores.empty()) return scores[choice % scores.size()];
            return 0.3;
        }
        // Remainders 6 and 7 land here. The integer division gives 0 to 31, so the threshold runs
        // from 0 to 1: a choice of 62 gives 7 / 31, about 0.226.
        default: return (choice / 8) / 31.0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two option bytes come before the table: the first picks the threshold, the second the block
    // settings.
    if (size < 2) return 0;
    ProfileMatrix m;
    if (!fuzzing::read_table(data + 2, size - 2, m, 40000)) return 0;
    const testing::ScoredTable table(std::move(m));
    if (table.matrix.vector_count > 1 && table.weights.total_weight == 0) return 0;  // refused before any scan
    const double threshold = pick_threshold(data[0], testing::capture_scan(table, -1.0, nullptr).result);
    const testing::CapturedScan expected = testing::capture_scan(table, threshold, nullptr);

    // One expected scan serves every kernel and thread count, so neither may show in the output.
    for (const KernelEntry& kernel : kernel_table()) {
        if (!kernel.available()) continue;
        for (const int threads : {1, 3}) {
            ScanSettings settings;
            settings.kernel.forced = &kernel;
            settings.threads = threads;
            // The added 1 keeps a block from being empty. The same byte sets both limits: 77 gives
            // 28 pairs per block and, being odd, the 32-byte text limit, while 76 gives 27 pairs
            // and 1 MiB.
            settings.pairs_per_block = 1 + data[1] % 50;
            settings.block_text_limit = data[1] & 1 ? 32 : std::size_t{1} << 20;
            const testing::CapturedScan got = testing::capture_scan(table, threshold, &settings);
            // Checked first, since the output of a scan that stopped early would differ anyway and
            // hide the cause.
            fuzzing::require(!got.status, "scan did not complete");
            fuzzing::require(got.result == expected.result, "result bytes differ");
            fuzzing::require(got.console == expected.console, "progress lines differ");
            fuzzing::require(got.tally.pairs_done == expected.tally.pairs_done, "pairs_done differs");
            fuzzing::require(got.tally.pairs_below == expected.tally.pairs_below, "pairs_below differs");
            fuzzing::require(got.tally.pairs_above == expected.tally.pairs_above, "pairs_above differs");
        }
    }
    return 0;
}
