// Reads one table file the way a run does (a text table in its two passes,
// a packed table in its one read, another layout in the one pass of its
// --format reader) REPEATS times and prints the median wall time in
// seconds, with the table's shape and checksum.
//   orvandel_table_read_bench TABLE [REPEATS] [THREADS] [FORMAT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "matrix/packed_table.h"
#include "matrix/table_loader.h"

using namespace orvandel;

namespace {

Status read_once(const std::string& path, int threads, TableFormat format, ProfileMatrix& matrix) {
    TableLoading loading;
    loading.threads = threads;
    loading.format = format;
    return load_profile_table(path, matrix, loading);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TABLE [REPEATS] [THREADS] [FORMAT]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const std::optional<TableFormat> format = table_format_named(argc > 4 ? argv[4] : "tsv");
    if (!format) {
        std::fprintf(stderr, "unknown format %s\n", argv[4]);
        return 2;
    }
    std::vector<double> seconds;
    ProfileMatrix matrix;
    for (int k = 0; k < repeats; ++k) {
        matrix = ProfileMatrix{};
        const auto start = std::chrono::steady_clock::now();
        if (Status bad = read_once(path, threads, *format, matrix)) {
            std::fputs(bad->message.c_str(), stderr);
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %lld %lld %s\n", seconds[seconds.size() / 2], static_cast<long long>(matrix.vector_count),
                static_cast<long long>(matrix.feature_count), table_checksum(matrix).c_str());
    return 0;
}
