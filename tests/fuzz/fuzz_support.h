// Shared by the fuzz targets: reading a table from the fuzzer's bytes and
// stopping loudly on any broken promise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "matrix/table_loader.h"

namespace orvandel::fuzzing {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) broken(what);
}

// Counts of ones recounted from the bits. Fuzzing builds skip a packed
// table's checksum, so counts that do not match the bits (which only the
// checksum would catch) count as refused here.
inline bool ones_match_bits(const ProfileMatrix& matrix) {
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
    bool measured = false;
    TableLoading loading;
    loading.before_matrix = [&](const TableStream&, const TableShape* shape) -> Status {
        if (shape == nullptr) return std::nullopt;
        if ((shape->line_count - 1) * shape->header_field_count > max_cells) return Failure{"too large to fuzz"};
        measured = true;
        return std::nullopt;
    };
    const Status bad = load_profile_table(stream, "fuzz", matrix, loading);
    if (stream.encoding() == TableEncoding::packed) return !bad && ones_match_bits(matrix);
    if (bad && measured) broken(bad->message.c_str());
    return !bad;
}

}  // namespace orvandel::fuzzing
