// The console texts of the run and of its command line, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"

namespace orvandel {

inline constexpr const char* kUsageLine =
    "Usage: orvandel [ProfileMatrix][output_file][WMI threshold]\n";

Failure usage_failure();
Failure option_failure(const std::string& text);
Failure threshold_failure(const std::string& text);
Failure result_is_table_failure(const std::string& output_path);
Failure side_file_is_table_failure(const char* option, const std::string& path);
Failure pack_is_table_failure(const std::string& path);
Failure outputs_clash_failure(const char* first, const char* second, const std::string& path);
// `what` is "the result" or an option that names an output.
Failure output_is_console_failure(const char* what, const std::string& path);
Failure no_weight_failure(const std::string& matrix_path);
Failure gzip_unavailable_failure();
Failure zstd_unavailable_failure();
Failure result_open_failure();
// `what` is "open" or "write".
Failure pack_file_failure(const char* what, const std::string& path, int error_number);
Failure pack_unsupported_failure();
Failure memory_failure();
// The same text, for where even making a Failure may fail.
inline constexpr const char* kMemoryFailureText = "\nMemory Error: not enough memory for this table\n";
Failure gene_list_open_failure(const std::string& path);
Failure gene_list_read_failure(const std::string& path);
Failure gene_list_empty_failure(const std::string& path);
// `first` holds up to ten of the `count` labels that match no gene.
Failure gene_list_unmatched_failure(const std::string& path, const std::vector<std::string>& first,
                                    std::int64_t count);

}  // namespace orvandel
