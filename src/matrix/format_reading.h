// What the readers of the other table layouts share: the size of the runs
// of text they take from the stream at a time, and how a stream's failure
// reads as a message.
#pragma once

#include <cstddef>
#include <string>

#include "matrix/failure.h"
#include "matrix/table_messages.h"
#include "matrix/table_stream.h"

namespace orvandel {

inline constexpr std::size_t kFormatChunkBytes = std::size_t{16} << 20;

// After next_line or next_lines gave false: the end of the file (nothing
// to report), a NUL byte on line `next_line_number`, or a read error.
inline Status stream_end_status(const TableStream& stream, const std::string& path, std::int64_t next_line_number) {
    if (stream.found_nul()) return nul_byte_failure(path, next_line_number);
    if (!stream.failed()) return std::nullopt;
    if (!stream.corruption().empty()) return corrupt_data_failure(path, stream.corruption());
    if (stream.copy_failed()) return copy_failure(path, stream.read_errno());
    return read_failure(path, stream.read_errno());
}

// A label that a result line (label, tab, label, tab, score) cannot carry.
inline bool breaks_a_line(std::string_view text) {
    return text.find_first_of("\t\n\r") != std::string_view::npos;
}

}  // namespace orvandel
