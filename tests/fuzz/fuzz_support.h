// Shared by the fuzz targets: reading a table from the fuzzer's bytes and
// stopping loudly on any broken promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "matrix/table_reader.h"

namespace orvandel::fuzzing {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) broken(what);
}

// Both passes over the bytes. False when the table is refused; a table that
// the first pass accepts must fill.
inline bool read_table(const std::uint8_t* data, std::size_t size, ProfileMatrix& matrix,
                       std::int64_t max_cells) {
    TableStream stream;
    stream.open_memory(reinterpret_cast<const char*>(data), size);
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
