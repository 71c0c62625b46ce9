// Scratch files and the folder part of a path, shared by the table reader
// (a copy of a piped table) and the writers (a spool beside the result).
#pragma once

#include <string>

namespace orvandel {

// An unnamed file in `directory`, open for reading and writing and gone
// with its descriptor however the process ends; -1 with errno set when
// the directory takes none.
int open_unlinked_temporary(const std::string& directory);

// $TMPDIR when it is set and not empty, else /tmp.
std::string temporary_directory();

// The folder that holds `path`: "." for a bare name, "/" for a file at the
// root.
std::string directory_of(const std::string& path);

}  // namespace orvandel
