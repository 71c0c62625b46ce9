// The console texts for tables that cannot be used, in one place so that
// their wording stays uniform.
#pragma once

#include <cstdint>
#include <string>

#include "matrix/failure.h"

namespace orvandel {

// The table cannot be opened, or not again for the second read.
Failure table_open_failure();
Failure table_reopen_failure();
Failure read_failure(const std::string& path, int error_number);
Failure copy_failure(const std::string& path, int error_number);
Failure corrupt_data_failure(const std::string& path, const std::string& why);
Failure empty_file_failure(const std::string& path);
Failure cr_line_endings_failure(const std::string& path);
Failure header_without_fields_failure(const std::string& path);
Failure nul_byte_failure(const std::string& path, std::int64_t line_number);
Failure empty_line_failure(const std::string& path, std::int64_t line_number);
Failure field_count_failure(const std::string& path, std::int64_t line_number,
                            std::int64_t value_fields, std::int64_t feature_count,
                            bool corner_missing);
Failure changed_between_reads_failure(const std::string& path);
Failure out_of_memory_failure(std::int64_t vector_count, std::int64_t feature_count);

}  // namespace orvandel
