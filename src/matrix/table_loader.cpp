#include "matrix/table_loader.h"

#include <new>

#include "matrix/format_loader.h"
#include "matrix/header_names.h"
#include "matrix/packed_table.h"
#include "matrix/table_messages.h"

namespace orvandel {

namespace {

// Any other stream (a pipe): its size unknown, growing the matrix as it
// is read would move it again and again. The first pass measures it,
// keeping a copy, and the second fills a matrix of the size measured.
Status read_in_two_passes(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                          const TableLoading& loading, WorkerPool& pool, TableShape& shape) {
    if (Status bad = measure_profile_table(stream, display_path, shape, pool)) return bad;
    if (loading.before_matrix)
        if (Status bad = loading.before_matrix(stream, &shape)) return bad;
    if (!stream.rewind()) return table_reopen_failure();
    return fill_profile_matrix(stream, display_path, shape.line_count - 1, shape.header_field_count - 1, matrix,
                               pool);
}

// A text table whose size is known (a file, bytes in memory): one pass
// checks it and fills the matrix, with room reserved as the size foresees.
Status read_in_one_pass(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                        const TableLoading& loading, WorkerPool& pool, TableShape& shape) {
    try {
        bool read_whole = false;
        if (pool.threads() > 1) {
            // Windows of the file read on every thread, each of the
            // threads' 1 MiB.
            const std::size_t window = static_cast<std::size_t>(pool.threads()) << 20;
            if (Status bad = read_profile_table_in_windows(stream, display_path, shape, matrix, pool, window, read_whole))
                return bad;
        }
        if (!read_whole)
            if (Status bad = read_profile_table(stream, display_path, shape, matrix, pool)) return bad;
    } catch (const std::bad_alloc&) {
        // One pass holds the matrix and the reading's buffers at once. Two
        // need less at a time, and tell a table's faults before a lack of
        // memory: the table is read again that way.
        matrix = ProfileMatrix{};
        if (!stream.rewind()) return table_reopen_failure();
        return read_in_two_passes(stream, display_path, matrix, loading, pool, shape);
    }
    if (loading.before_matrix)
        if (Status bad = loading.before_matrix(stream, &shape)) {
            matrix = ProfileMatrix{};
            return bad;
        }
    return std::nullopt;
}

}  // namespace

Status load_profile_table(const std::string& path, ProfileMatrix& matrix, const TableLoading& loading) {
    TableStream stream;
    if (!stream.open(path)) return table_open_failure();
    return load_profile_table(stream, path, matrix, loading);
}

Status load_profile_table(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                          const TableLoading& loading) {
    if (loading.format != TableFormat::tsv) return load_table_in_format(stream, display_path, matrix, loading);
    if (stream.encoding() == TableEncoding::packed) {
        if (loading.before_matrix)
            if (Status bad = loading.before_matrix(stream, nullptr)) return bad;
        return read_packed_table(stream, display_path, matrix, loading.threads);
    }
    WorkerPool pool(loading.threads);
    TableShape shape;
    if (stream.size_if_known() >= 0) {
        if (Status bad = read_in_one_pass(stream, display_path, matrix, loading, pool, shape)) return bad;
    } else {
        if (Status bad = read_in_two_passes(stream, display_path, matrix, loading, pool, shape)) return bad;
    }
    // The labels from the stream just read (a pipe's kept copy, or the file
    // checked below against its first open), never from a later read of
    // the path.
    if (loading.feature_names != nullptr) {
        std::string_view header;
        if (!stream.rewind() || !stream.next_line(header)) {
            matrix = ProfileMatrix{};
            return table_reopen_failure();
        }
        *loading.feature_names = header_feature_names(header);
    }
    // A file rewritten while it was read can give a matrix of no version
    // of it.
    if (!stream.unchanged_since_open()) {
        matrix = ProfileMatrix{};
        return changed_between_reads_failure(display_path);
    }
    stream.close();
    return std::nullopt;
}

}  // namespace orvandel
