// A second line for a message about a table read as tsv that is plainly in
// another layout, naming the option that reads it.
#pragma once

#include <string>

namespace orvandel {

// Reads the header line of the regular file at `path` again (a pipe has
// been read by then, and gets no hint). Empty when nothing stands out.
std::string other_format_hint(const std::string& path);

}  // namespace orvandel
