// The scan of one table with rows scored pair by pair against the scan
// that scores each pair of repeated profiles once, in one run, into result
// files: the median wall time of each over REPEATS alternating runs, their
// ratio, and whether the two results are the same bytes.
//   orvandel_profile_reuse_bench TABLE THRESHOLD OUT_PREFIX [REPEATS] [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "matrix/table_reader.h"
#include "matrix/table_stream.h"
#include "output/byte_writer.h"
#include "output/result_lines.h"
#include "output/text_sink.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

using namespace orvandel;

namespace {

// Returns an empty Status, which means no failure, so a scan runs on without printing inside the
// timed span.
class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

// Measures the table first, then rewinds the same stream and fills the matrix to that shape. The
// header line and the label column are not data, hence the two subtractions of 1.
Status read_table(const std::string& path, ProfileMatrix& matrix) {
    TableStream table;
    if (!table.open(path)) return Failure{"cannot open " + path + "\n"};
    TableShape shape;
    if (Status bad = measure_profile_table(table, path, shape, 1)) return bad;
    if (!table.rewind()) return Failure{"cannot reopen " + path + "\n"};
    return fill_profile_matrix(table, path, shape.line_count - 1, shape.header_field_count - 1, matrix, 1);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TABLE THRESHOLD OUT_PREFIX [REPEATS] [THREADS]\n", argv[0]);
        return 2;
    }
    const double threshold = std::strtod(argv[2], nullptr);
    const std::string prefix = argv[3];
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    ProfileMatrix matrix;
    if (Status bad = read_table(argv[1], matrix)) {
        std::fputs(bad->message.c_str(), stderr);
        return 1;
    }
    // Weights and entropies are computed once, outside the timed span, and both modes score from
    // the same input.
    const FeatureWeights weights = compute_feature_weights(matrix);
    const RowWeights rows = compute_row_weights(matrix, weights);
    const std::vector<double> entropy = compute_vector_entropy(rows, weights);
    const ScanInput input{matrix, weights, rows, entropy, threshold};
    const ResultLineFormat lines(matrix);
    using Reuse = ScanSettings::ProfileReuse;
    // Index 0 is the pair-by-pair scan and index 1 the reusing one. The names, the file suffixes
    // and the direction of the ratio all depend on this order.
    const Reuse modes[] = {Reuse::never, Reuse::automatic};
    const char* names[] = {"pair by pair", "profiles once"};
    std::vector<double> seconds[2];
    PairTally tally;
    for (int k = 0; k < repeats; ++k) {
        // Both modes run within each repeat, so a slow drift in the machine's speed falls on both
        // instead of on one.
        for (int m = 0; m < 2; ++m) {
            ScanSettings settings;
            settings.threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
            settings.profile_reuse = modes[m];
            const std::string path = prefix + (m == 0 ? ".pairs" : ".profiles");
            // The clock covers opening, scanning and closing the file, so the cost of output is
            // part of each time.
            const auto start = std::chrono::steady_clock::now();
            ByteWriter out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), true);
            TextSink sink(out, lines, ResultCompression::none);
            NoProgress quiet;
            // Reset for each scan, so the count printed at the end belongs to the last run alone.
            tally = PairTally{};
            const Status bad = scan_pairs(input, ScanRequest{}, sink, quiet, tally, settings);
            // A failed scan or a failed close ends the program before any median is printed, as a
            // partial file would make both the time and the comparison meaningless.
            if (bad || !out.close()) {
                std::fprintf(stderr, "scan failed\n");
                return 1;
            }
            seconds[m].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    double median[2];
    for (int m = 0; m < 2; ++m) {
        std::sort(seconds[m].begin(), seconds[m].end());
        // The middle of an odd number of runs, the upper middle of an even one: with 4 runs, the
        // third fastest. At least one run exists, because repeats is raised to 1.
        median[m] = seconds[m][seconds[m].size() / 2];
        std::printf("%-14s %.3f s\n", names[m], median[m]);
    }
    // O_TRUNC makes every repeat overwrite its file, so this compares the output of the last
    // repeat.
    const bool same = contents(prefix + ".pairs") == contents(prefix + ".profiles");
    // Above 1 means that reuse is faster: 6 s against 2 s prints 3.00 x.
    std::printf("ratio          %.2f x, %lld pairs written, results %s\n", median[0] / median[1],
                static_cast<long long>(tally.pairs_above), same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}
