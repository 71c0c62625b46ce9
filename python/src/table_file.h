// A table file read into memory the way the command line reads it: both
// passes, with the same checks and messages.
#pragma once

#include <string>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"

namespace orvandel {

struct TableFileResult {
    Status failure;
    // Set when the file could not be opened: the errno of that attempt.
    int open_errno = 0;
};

TableFileResult read_table_file(const std::string& path, const std::string& display_path, int threads,
                                ProfileMatrix& matrix);

}  // namespace orvandel
