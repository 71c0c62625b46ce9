#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/table_messages.h"
#include "matrix/table_reader.h"
#include "matrix/table_stream.h"
#include "scoring/gzip_member.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel {

namespace {

std::string format(const char* pattern, auto... values) {
    const int length = std::snprintf(nullptr, 0, pattern, values...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, values...);
    return text;
}

Failure write_failure(const std::string& what, int error_number) {
    return {"\n" + what + " write Error: " + std::strerror(error_number) + "\n"};
}

// True when `output_path` names the very file `table_fd` reads, by any name.
bool output_is_table(const std::string& output_path, int table_fd) {
    struct stat table_info, output_info;
    if (::fstat(table_fd, &table_info) != 0) return false;
    if (::stat(output_path.c_str(), &output_info) != 0) return false;
    return table_info.st_dev == output_info.st_dev && table_info.st_ino == output_info.st_ino;
}

Status run_sequence(const RunSettings& settings, ByteWriter& console) {
    const int threads = settings.threads > 0 ? settings.threads : available_cpu_count();
    TableStream table;
    if (!table.open(settings.matrix_path)) return Failure{"\nTable file Open Error"};
    TableShape shape;
    if (Status bad = measure_profile_table(table, settings.matrix_path, shape, threads)) return bad;
    const std::int64_t vector_count = shape.line_count - 1;
    const std::int64_t feature_count = shape.header_field_count - 1;
    if (output_is_table(settings.output_path, table.descriptor()))
        return Failure{"\nOut file Error: " + settings.output_path +
                       " is the table itself; it would be overwritten before it is read\n"};
    table.close();

    if (!table.open(settings.matrix_path)) return Failure{"\nphyloprofile file Open Error"};
    ProfileMatrix matrix;
    if (Status bad = fill_profile_matrix(table, settings.matrix_path, vector_count,
                                         feature_count, matrix, threads))
        return bad;
    table.close();

    PairTally tally;
    tally.pairs_total = vector_count * (vector_count - 1) / 2;
    const FeatureWeights weights = compute_feature_weights(matrix);
    if (tally.pairs_total > 0 && weights.total_weight == 0)
        return Failure{"\nTable content Error: no cell of " + settings.matrix_path +
                       " is exactly 1, so every profile feature weighs 0 and no WMI is defined\n"};

    const bool gzip_result = settings.output_path.size() > 3 &&
                             settings.output_path.compare(settings.output_path.size() - 3, 3, ".gz") == 0;
    if (gzip_result && !gzip_output_available())
        return Failure{"\nOut file Error: this build of orvandel cannot write gzip results (built "
                       "without ISA-L); give a result path without .gz\n"};

    // Checked the table before this point, so a bad table never truncates an
    // earlier result.
    int result_fd;
    do {
        result_fd = ::open(settings.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (result_fd < 0 && errno == EINTR);
    if (result_fd < 0) return Failure{"\nOut file open Error\n"};
    ByteWriter result_stream(result_fd, true);

    console.write(format("row is %lld; col is %lld\n\n", static_cast<long long>(vector_count),
                         static_cast<long long>(feature_count)));
    console.write("Array complete, Calculation starts\n\n");
    if (!console.flush()) return write_failure("Console", console.error_number());

    const std::vector<double> vector_entropy = compute_vector_entropy(matrix, weights, settings.kernel);
    ScanSettings scan_settings;
    scan_settings.threads = threads;
    scan_settings.kernel = settings.kernel;
    scan_settings.gzip_result = gzip_result;
    const ScanOutcome outcome = scan_pairs(matrix, weights, vector_entropy, settings.wmi_threshold,
                                           result_stream, console, tally, scan_settings);
    switch (outcome) {
        case ScanOutcome::complete: break;
        case ScanOutcome::result_write_failed:
            return write_failure("Out file", result_stream.error_number());
        case ScanOutcome::console_write_failed:
            return write_failure("Console", console.error_number());
        case ScanOutcome::out_of_memory:
            return out_of_memory_failure(vector_count, feature_count);
        case ScanOutcome::compression_failed:
            return Failure{"\nOut file write Error: gzip compression failed\n"};
    }
    matrix = ProfileMatrix{};

    // Every result byte is out before the summary claims the counts.
    if (!result_stream.flush()) return write_failure("Out file", result_stream.error_number());

    const auto wide = [](std::int64_t value) { return static_cast<long long>(value); };
    console.write(format("Weighted mutual infomation calculation for the ProfileMatrix: %s\n",
                         settings.matrix_path.c_str()));
    console.write(format("Number of gene vectors = %lld\nNumber of profile features = %lld\n",
                         wide(vector_count), wide(feature_count)));
    console.write(format("Number of pairs = %lld\n", wide(tally.pairs_total)));
    console.write(format("Number of pairs with WMI < %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_below)));
    console.write(format("Number of pairs with WMI > %.6f = %lld\n", settings.wmi_threshold,
                         wide(tally.pairs_above)));
    if (!result_stream.close()) return write_failure("Out file", result_stream.error_number());
    if (!console.flush()) return write_failure("Console", console.error_number());
    return std::nullopt;
}

}  // namespace

Status run_orvandel(const RunSettings& settings, ByteWriter& console) {
    try {
        return run_sequence(settings, console);
    } catch (const std::bad_alloc&) {
        return Failure{"\nMemory Error: not enough memory for this table\n"};
    }
}

}  // namespace orvandel
