// Shared by the fuzz targets: reading a table from the fuzzer's bytes and
// stopping loudly on any broken promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "matrix/packed_table.h"
#include "matrix/table_reader.h"

namespace orvandel::fuzzing {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) broken(what);
}

// A packed table as the reader takes it. Fuzzing builds skip its checksum,
// so counts that do not match the bits (which only the checksum would
// catch) count as refused here.
inline bool read_packed(TableStream& stream, ProfileMatrix& matrix) {
    if (read_packed_table(stream, "fuzz", matrix)) return false;
    std::vector<std::int64_t> ones(static_cast<std::size_t>(matrix.feature_count), 0);
    for (std::int64_t r = 0; r < matrix.vector_count; ++r)
        for (std::int64_t c = 0; c < matrix.feature_count; ++c) ones[c] += matrix.cell(r, c) == CellState::present;
    return ones == matrix.feature_ones;
}

// Both passes over the bytes, or the one read of a packed table. False when
// the table is refused; a table that the first pass accepts must fill.
inline bool read_table(const std::uint8_t* data, std::size_t size, ProfileMatrix& matrix,
                       std::int64_t max_cells) {
    TableStream stream;
    stream.open_memory(reinterpret_cast<const char*>(data), size);
    if (stream.encoding() == TableEncoding::packed) return read_packed(stream, matrix);
    TableShape shape;
    if (measure_profile_table(stream, "fuzz", shape)) return false;
    const std::int64_t vectors = shape.line_count - 1;
    const std::int64_t features = shape.header_field_count - 1;
    if (vectors * (features + 1) > max_cells) return false;
    stream.open_memory(reinterpret_cast<const char*>(data), size);
    if (Status bad = fill_profile_matrix(stream, "fuzz", vectors, features, matrix)) broken(bad->message.c_str());
    return true;
}

}  // namespace orvandel::fuzzing
