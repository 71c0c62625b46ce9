// A scan captured in memory as the program writes it: the result lines,
// the progress lines and the counts. Shared by the tests and the fuzz
// targets.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/byte_writer.h"
#include "output/record_bytes.h"
#include "output/result_lines.h"
#include "output/text_sink.h"
#include "run/progress_report.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel::testing {

// A table with everything the scan reads.
struct ScoredTable {
    ProfileMatrix matrix;
    FeatureWeights weights;
    RowWeights rows;
    std::vector<double> entropy;

    explicit ScoredTable(ProfileMatrix m) : matrix(std::move(m)) {
        weights = compute_feature_weights(matrix);
        rows = compute_row_weights(matrix, weights);
        entropy = compute_vector_entropy(rows, weights);
    }
    ScoredTable(const ScoredTable&) = delete;  // scans hold references into it

    ScanInput input(double threshold) const { return {matrix, weights, rows, entropy, threshold}; }
};

struct CapturedScan {
    std::string result;
    std::string console;
    PairTally tally;
    Status status;
};

inline PairTally fresh_tally(const ProfileMatrix& m) {
    PairTally tally;
    tally.pairs_total = m.vector_count * (m.vector_count - 1) / 2;
    return tally;
}

// The fast scan with `settings`, or the reference scan when it is null,
// into a result in memory (or `result` when given) as plain text or gzip;
// the pairs of `request` only.
inline CapturedScan capture_scan(const ScoredTable& table, double threshold, const ScanSettings* settings,
                                 bool gzip = false, ByteWriter* result = nullptr,
                                 const ScanRequest& request = {}) {
    ByteWriter in_memory, console;
    ByteWriter& stream = result != nullptr ? *result : in_memory;
    CapturedScan run;
    run.tally = fresh_tally(table.matrix);
    const ResultLineFormat lines(table.matrix);
    TextSink sink(stream, lines, gzip ? ResultCompression::gzip : ResultCompression::none);
    ConsoleProgress progress(console, run.tally.pairs_total);
    // Every thread asked for, however small the table, so that the tests
    // meet the threads' hand-offs.
    ScanSettings threaded = settings != nullptr ? *settings : ScanSettings{};
    if (threaded.pairs_per_thread == 0) threaded.pairs_per_thread = 1;
    run.status = settings != nullptr
        ? scan_pairs(table.input(threshold), request, sink, progress, run.tally, threaded)
        : scan_pairs_reference(table.input(threshold), request, sink, progress, run.tally);
    run.result = stream.captured();
    run.console = console.captured();
    return run;
}

// Every record a scan hands over, whole and in order.
class RecordCapture final : public PairSink {
public:
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<RecordBytesEncoder>(); }
    Status emit(std::string_view piece) override {
        append_records(piece, records);
        return std::nullopt;
    }
    std::vector<PairRecord> records;
};

// "a b wmi-bits s00 s01 s10 s11 direction both only_first only_second
// neither", for comparing records with a readable difference.
inline std::string describe(const PairRecord& r) {
    char text[256];
    std::snprintf(text, sizeof text, "%lld %lld %a %lld %lld %lld %lld %d %lld %lld %lld %lld",
                  static_cast<long long>(r.row_a), static_cast<long long>(r.row_b), r.wmi,
                  static_cast<long long>(r.s00), static_cast<long long>(r.s01), static_cast<long long>(r.s10),
                  static_cast<long long>(r.s11), static_cast<int>(r.direction), static_cast<long long>(r.both),
                  static_cast<long long>(r.only_first), static_cast<long long>(r.only_second),
                  static_cast<long long>(r.neither));
    return text;
}

inline std::vector<std::string> describe(const std::vector<PairRecord>& records) {
    std::vector<std::string> lines;
    for (const PairRecord& r : records) lines.push_back(describe(r));
    return lines;
}

}  // namespace orvandel::testing
