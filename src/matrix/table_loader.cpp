#include "matrix/table_loader.h"

#include "matrix/format_loader.h"
#include "matrix/packed_table.h"
#include "matrix/table_messages.h"

namespace orvandel {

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
        return read_packed_table(stream, display_path, matrix);
    }
    TableShape shape;
    WorkerPool pool(loading.threads);
    if (Status bad = measure_profile_table(stream, display_path, shape, pool)) return bad;
    if (loading.before_matrix)
        if (Status bad = loading.before_matrix(stream, &shape)) return bad;
    if (!stream.rewind()) return table_reopen_failure();
    if (Status bad = fill_profile_matrix(stream, display_path, shape.line_count - 1, shape.header_field_count - 1,
                                         matrix, pool))
        return bad;
    // Two reads of a file rewritten meanwhile can agree on the shape and
    // still give a matrix of neither version.
    if (!stream.unchanged_since_open()) {
        matrix = ProfileMatrix{};
        return changed_between_reads_failure(display_path);
    }
    stream.close();
    return std::nullopt;
}

}  // namespace orvandel
