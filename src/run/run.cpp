#include "run/run.h"

#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/packed_table.h"
#include "matrix/table_reader.h"
#include "matrix/table_stream.h"
#include "output/gzip_member.h"
#include "output/output_messages.h"
#include "output/replacing_file.h"
#include "output/result_lines.h"
#include "output/text_sink.h"
#include "run/progress_report.h"
#include "run/run_messages.h"
#include "scoring/pair_scan.h"
#include "scoring/pair_slices.h"
#include "scoring/scoring.h"

namespace orvandel {

namespace {

std::string format(const char* pattern, auto... values) {
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

long long wide(std::int64_t value) { return static_cast<long long>(value); }

// True when `output_path` names the very file `table_fd` reads, by any name.
bool output_is_table(const std::string& output_path, int table_fd) {
    struct stat table_info, output_info;
    if (::fstat(table_fd, &table_info) != 0) return false;
    if (::stat(output_path.c_str(), &output_info) != 0) return false;
    return table_info.st_dev == output_info.st_dev && table_info.st_ino == output_info.st_ino;
}

bool names_gzip(const std::string& path) {
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

Status write_start(ByteWriter& console, const ProfileMatrix& matrix) {
    console.write(format("row is %lld; col is %lld\n\n", wide(matrix.vector_count), wide(matrix.feature_count)));
    console.write("Array complete, Calculation starts\n\n");
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

// The scan into the result file, with progress on the console.
Status score_pairs(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, bool gzip_result, ByteWriter& result_stream,
                   ByteWriter& console, PairTally& tally) {
    const ResultLineFormat lines(matrix);
    TextSink sink(result_stream, lines, gzip_result);
    ConsoleProgress progress(console, tally.pairs_total);
    return score_table(settings, threads, matrix, weights, sink, progress, tally);
}

// Printed once the result is closed without error: the summary never
// claims counts that did not reach the file.
Status write_summary(const RunSettings& settings, std::int64_t vector_count, std::int64_t feature_count,
                     const PairTally& tally, ByteWriter& console) {
    console.write(format("Weighted mutual infomation calculation for the ProfileMatrix: %s\n",
                         settings.matrix_path.c_str()));
    console.write(format("Number of gene vectors = %lld\nNumber of profile features = %lld\n",
                         wide(vector_count), wide(feature_count)));
    console.write(format("Number of pairs = %lld\n", wide(tally.pairs_total)));
    console.write(format("Number of pairs with WMI < %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_below)));
    console.write(format("Number of pairs with WMI > %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_above)));
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

// --pack: the table read as for a run, then written packed; no result.
Status pack_table(const RunSettings& settings, int threads, ByteWriter& console) {
    ProfileMatrix matrix;
    if (Status bad = read_table(settings, threads, matrix)) return bad;
    if (Status bad = write_packed_table(matrix, settings.pack_path)) return bad;
    console.write(format("Packed %s into %s: %lld gene vectors, %lld profile features, checksum %s\n",
                         settings.matrix_path.c_str(), settings.pack_path.c_str(), wide(matrix.vector_count),
                         wide(matrix.feature_count), table_checksum(matrix).c_str()));
    if (!console.flush()) return console_write_failure(console.error_number());
    return std::nullopt;
}

Status run_sequence(const RunSettings& settings, ByteWriter& console) {
    const int threads = settings.threads > 0 ? settings.threads : available_cpu_count();
    if (!settings.pack_path.empty()) return pack_table(settings, threads, console);
    ProfileMatrix matrix;
    if (Status bad = read_table(settings, threads, matrix)) return bad;
    const std::int64_t vector_count = matrix.vector_count;
    const std::int64_t feature_count = matrix.feature_count;

    // A shard's report counts the pairs of its slice.
    PairTally tally;
    tally.pairs_total = pairs_in(requested_first_rows(settings, vector_count), vector_count);
    const FeatureWeights weights = compute_feature_weights(matrix);
    if (tally.pairs_total > 0 && weights.total_weight == 0) return no_weight_failure(settings.matrix_path);
    const bool gzip_result = names_gzip(settings.output_path);
    if (gzip_result && !gzip_output_available()) return gzip_unavailable_failure();

    // Opened once the table is checked, so a bad table never touches an
    // earlier result; replaced only after the summary reached the console,
    // so every failure (and an interrupt) leaves the earlier result as it
    // was. Leaving by any other path abandons it.
    ReplacingFile result;
    if (!result.open(settings.output_path)) return result_open_failure();
    if (Status bad = write_start(console, matrix)) return bad;
    if (Status bad = score_pairs(settings, threads, matrix, weights, gzip_result, result.writer(), console, tally))
        return bad;
    matrix = ProfileMatrix{};
    if (!result.close()) return result_write_failure(result.error_number());
    if (Status bad = write_summary(settings, vector_count, feature_count, tally, console)) return bad;
    if (!result.commit()) return result_write_failure(result.error_number());
    return std::nullopt;
}

}  // namespace

Status read_table(const RunSettings& settings, int threads, ProfileMatrix& matrix) {
    TableStream table;
    if (!table.open(settings.matrix_path)) return table_open_failure();
    if (table.encoding() == TableEncoding::packed) {
        if (output_is_table(settings.output_path, table.descriptor()))
            return result_is_table_failure(settings.output_path);
        return read_packed_table(table, settings.matrix_path, matrix);
    }
    TableShape shape;
    if (Status bad = measure_profile_table(table, settings.matrix_path, shape, threads)) return bad;
    if (output_is_table(settings.output_path, table.descriptor()))
        return result_is_table_failure(settings.output_path);
    if (!table.rewind()) return table_reopen_failure();
    if (Status bad = fill_profile_matrix(table, settings.matrix_path, shape.line_count - 1,
                                         shape.header_field_count - 1, matrix, threads))
        return bad;
    table.close();
    return std::nullopt;
}

RowRange requested_first_rows(const RunSettings& settings, std::int64_t vector_count) {
    return shard_first_rows(vector_count, settings.shard_index, settings.shard_count);
}

Status score_table(const RunSettings& settings, int threads, const ProfileMatrix& matrix,
                   const FeatureWeights& weights, PairSink& sink, ScanProgress& progress, PairTally& tally) {
    const RowWeights row_weights = compute_row_weights(matrix, weights, settings.kernel);
    const std::vector<double> vector_entropy = compute_vector_entropy(row_weights, weights);
    const ScanInput input{matrix, weights, row_weights, vector_entropy, settings.wmi_threshold};
    ScanSettings scan_settings;
    scan_settings.threads = threads;
    scan_settings.kernel = settings.kernel;
    ScanRequest request;
    request.first_rows = requested_first_rows(settings, matrix.vector_count);
    return scan_pairs(input, request, sink, progress, tally, scan_settings);
}

Status run_orvandel(const RunSettings& settings, ByteWriter& console) {
    try {
        return run_sequence(settings, console);
    } catch (const std::bad_alloc&) {
        return memory_failure();
    }
}

}  // namespace orvandel
