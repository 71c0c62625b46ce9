// Where the lines of a run of text end and how many fields each has, as
// count_fields counts them, found a vector of bytes at a time where the CPU
// allows: tabs and newlines become bit masks, a field starts at a byte that
// is neither after a tab, a newline or the text's start. The scalar finder
// (memchr and count_fields) is the oracle; the vector one gives the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel {

struct LineFields {
    std::size_t end;      // offset of the line's newline, or of the text's end
    std::int64_t fields;  // count_fields of the line
};

// Reads the lines of text[0, size) from its start, up to `capacity` of
// them, into `lines`; gives how many. Every line ends at a newline except
// a last one without. The next line starts after the last one's end.
using LineFieldFinder = std::size_t (*)(const char* text, std::size_t size, LineFields* lines,
                                        std::size_t capacity);

std::size_t find_line_fields_scalar(const char* text, std::size_t size, LineFields* lines, std::size_t capacity);

// The vector finder where this build and CPU have one, else the scalar.
LineFieldFinder line_field_finder();
bool line_field_finder_is_vector();

}  // namespace orvandel
