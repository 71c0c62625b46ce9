// A table file read into a ProfileMatrix whatever its form: a text table
// (plain or compressed) in one pass that checks its shape and fills the
// matrix at once where its size is known, else (a pipe) in two passes, the
// first measuring its shape and the second filling the matrix; a packed
// table in its one read.
#pragma once

#include <functional>
#include <string>

#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_format.h"
#include "matrix/table_reader.h"
#include "matrix/table_stream.h"

namespace orvandel {

struct TableLoading {
    int threads = 1;  // for the pass over a text table, and a large packed table
    // Called once the table is known for what it is: for a text table after
    // its pass has checked it, with its shape, before the matrix is handed
    // over or a lack of memory for it reported; for a packed table, or a
    // text in another format, before its one read, with none (nullptr). A
    // failure it gives ends the reading with that failure.
    std::function<Status(const TableStream& stream, const TableShape* shape)> before_matrix;
    TableFormat format = TableFormat::tsv;  // how a text table is laid out
    std::int64_t min_count = 1;             // counts: the least count that is present
    // When set, a roary-csv table's Annotation column is kept here.
    GeneAnnotations* table_annotations = nullptr;
    // When set, the table's features are named here: from a tsv table's
    // header (none for a packed table) or by another format's reader.
    std::vector<std::string>* feature_names = nullptr;
};

// Opens the table at `path` (which names it in messages) and reads it.
// Fails with table_open_failure when it cannot be opened, with
// table_reopen_failure when a piped text table's copy cannot be read a
// second time, with changed_between_reads_failure when a text table's file, after its read,
// is not the file it was at its opening (another file at its path, or
// another size, mtime or ctime), and with whatever the text's pass or the
// packed read reports.
Status load_profile_table(const std::string& path, ProfileMatrix& matrix, const TableLoading& loading = {});

// The same from a stream already opened (a path, or bytes in memory).
Status load_profile_table(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                          const TableLoading& loading = {});

}  // namespace orvandel
