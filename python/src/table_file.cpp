/*
 * Loads a table file into a matrix. A packed table is read in one call; text takes two passes over
 * one stream, the first to measure its shape, the second, after a rewind, to fill the matrix. A
 * failed open or rewind also records an errno.
 */
#include "table_file.h"

#include <cerrno>
#include <sys/stat.h>

#include "matrix/packed_table.h"
#include "matrix/table_reader.h"
#include "matrix/table_stream.h"

namespace orvandel {

namespace {

// Why a path could not be opened; a directory opens but is no table.
int open_error(const std::string& path) {
    // Saved before stat, which may overwrite errno.
    const int error = errno;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
    return error != 0 ? error : ENOENT;
}

}  // namespace

TableFileResult read_table_file(const std::string& path, const std::string& display_path, int threads,
                                ProfileMatrix& matrix) {
    TableFileResult result;
    TableStream table;
    // Cleared so that an old errno is not mistaken for this attempt's.
    errno = 0;
    if (!table.open(path)) {
        result.open_errno = open_error(path);
        result.failure = Failure{"\nTable file Open Error"};
        return result;
    }
    if (table.encoding() == TableEncoding::packed) {
        result.failure = read_packed_table(table, display_path, matrix);
        return result;
    }
    TableShape shape;
    if ((result.failure = measure_profile_table(table, display_path, shape, threads))) return result;
    errno = 0;
    if (!table.rewind()) {
        result.open_errno = open_error(path);
        result.failure = Failure{"\nphyloprofile file Open Error"};
        return result;
    }
    // Less the header line and the label field: 11 lines under 5 header fields give 10 by 4.
    result.failure = fill_profile_matrix(table, display_path, shape.line_count - 1,
                                         shape.header_field_count - 1, matrix, threads);
    return result;
}

}  // namespace orvandel
