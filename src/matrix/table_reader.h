// Reading a presence/absence table into the packed matrix: in one pass
// that checks its shape and fills the matrix at once, or in two, the
// first measuring and checking its shape and the second filling the
// matrix.
#pragma once

#include <cstdint>
#include <string>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_stream.h"
#include "matrix/worker_pool.h"

namespace orvandel {

struct TableShape {
    std::int64_t line_count = 0;          // every line, the header included
    std::int64_t header_field_count = 0;  // fields of the first line
    bool header_starts_with_tab = false;  // corner cell left empty
    bool header_ends_with_lone_cr = false;  // a CRLF header that ended with a tab
    bool header_has_inner_cr = false;     // a carriage return before the line's end
    std::int64_t header_bytes = 0;        // the header line's, its newline included
};

// Reads `stream` to its end. Fails on a read error, an empty file, a header
// without fields, a NUL byte, a single line with CR-only line endings, or a
// data line whose value fields do not fit the header's features
// (value_fields_fit). `display_path` names the file in messages.
// Lines are checked by up to `threads` threads.
Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape, int threads = 1);
Status measure_profile_table(TableStream& stream, const std::string& display_path,
                             TableShape& shape, WorkerPool& pool);

// Reads `stream` to its end once, checking it as measure_profile_table
// does, with the same failures in the same order, and filling `matrix`
// from it as fill_profile_matrix does. Throws std::bad_alloc when the
// memory for the matrix and the reading cannot be had at once; two passes
// need less.
Status read_profile_table(TableStream& stream, const std::string& display_path, TableShape& shape,
                          ProfileMatrix& matrix, WorkerPool& pool);

// The same from a plain regular file, read with pread a window of
// `window_bytes` at a time, each window's slices by threads of their own
// (one reading thread is what bounds read_profile_table). Leaves the
// stream where it is. `read_whole` is false, with `matrix` empty, where
// the stream must read the table instead, from its start: no plain
// regular file, a NUL byte, a read error or short read, or a size that
// changed; else the result is read_profile_table's.
Status read_profile_table_in_windows(const TableStream& stream, const std::string& display_path, TableShape& shape,
                                     ProfileMatrix& matrix, WorkerPool& pool, std::size_t window_bytes,
                                     bool& read_whole);

// Reads the reopened stream into `matrix`, sized vector_count x
// feature_count, counting the cells that are exactly 1. Fails on a read
// error, when the memory cannot be had, or when the file no longer has the
// shape the first pass measured.
Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix, int threads = 1);
// Both passes of a run share one pool, its threads kept between them.
Status fill_profile_matrix(TableStream& stream, const std::string& display_path,
                           std::int64_t vector_count, std::int64_t feature_count,
                           ProfileMatrix& matrix, WorkerPool& pool);

}  // namespace orvandel
