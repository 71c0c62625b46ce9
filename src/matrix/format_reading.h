// What the readers of the other table layouts share: how a stream's
// failure reads as a message, and which labels a result cannot hold.
#pragma once

#include <string>

#include "matrix/failure.h"
#include "matrix/table_messages.h"
#include "matrix/table_stream.h"

namespace orvandel {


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
