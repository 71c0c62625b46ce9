// An unnamed temporary file for output that must wait for something known
// only later (a GraphML file's nodes come before its edges, but a node's
// degree is known only once every edge is written). It has no name from
// the start, so nothing of it outlives the process, however that ends.
#pragma once

#include <optional>
#include <string>

#include "output/byte_writer.h"

namespace orvandel {

class SpoolFile {
public:
    SpoolFile() = default;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile();

    // In the directory of `near_path` (the same file system as the file it
    // goes into), else in $TMPDIR or /tmp. False when none takes a file.
    bool open(const std::string& near_path);

    ByteWriter& writer() { return *writer_; }

    // Everything written so far, appended to `out`. False on the first
    // error, reading or writing; error_number() says which.
    bool copy_to(ByteWriter& out);

    int error_number() const { return error_number_; }

private:
    bool open_in(const std::string& directory);

    int fd_ = -1;
    std::optional<ByteWriter> writer_;
    int error_number_ = 0;
};

}  // namespace orvandel
