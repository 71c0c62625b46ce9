/*
 * Hands an open stream to the reader of the chosen layout and closes it once that reader succeeds.
 * The packed check and the before_matrix callback come first, so a failure in either returns with
 * the matrix untouched.
 */
#include "matrix/format_loader.h"

#include "matrix/count_table_reader.h"
#include "matrix/csv_table_reader.h"
#include "matrix/format_messages.h"
#include "matrix/pair_list_reader.h"

namespace orvandel {

Status load_table_in_format(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                            const TableLoading& loading) {
    if (stream.encoding() == TableEncoding::packed) return packed_with_format_failure(display_path, loading.format);
    if (loading.before_matrix)
        if (Status bad = loading.before_matrix(stream, nullptr)) return bad;
    Status read;
    switch (loading.format) {
        case TableFormat::roary_csv:
            read = read_roary_csv(stream, display_path, loading.threads, matrix, loading.table_annotations,
                                  loading.feature_names);
            break;
        case TableFormat::counts: read = read_count_table(stream, display_path, loading.min_count, matrix, loading.feature_names); break;
        case TableFormat::pairs: read = read_pair_list(stream, display_path, matrix, loading.feature_names); break;
        // No reader runs for tsv here: read stays empty and the matrix is left as it came.
        case TableFormat::tsv: break;
    }
    if (read) {
        // A reader may fail with the matrix partly filled, so the caller gets an empty one back
        // along with the failure.
        matrix = ProfileMatrix{};
        return read;
    }
    stream.close();
    return std::nullopt;
}

}  // namespace orvandel
