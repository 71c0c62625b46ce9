// Reads a table file line by line, of any line length, plain or compressed,
// with read errors reported rather than taken for the end of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/failure.h"
#include "matrix/table_decoder.h"

namespace orvandel {

class TableStream {
public:
    TableStream() = default;
    TableStream(const TableStream&) = delete;
    TableStream& operator=(const TableStream&) = delete;
    ~TableStream();

    // Opens a regular file (or anything that reads like one, such as a pipe)
    // for reading. False when it cannot be opened or is a directory.
    bool open(const std::string& path);
    // Reads a table held in memory; `data` must outlive the reading.
    void open_memory(const char* data, std::size_t size);
    void close();
    bool is_open() const { return fd_ >= 0 || in_memory_; }
    int descriptor() const { return fd_; }

    // Gives the next line without its newline; the view stays valid until
    // the next call. Returns false at the end of the file, or on a read error,
    // in which case failed() is true.
    bool next_line(std::string_view& line);
    // Gives a run of whole lines, at least `at_least` bytes of them unless
    // the file ends first; every line ends with its newline except a last
    // line that lacks one. Returns false at the end of the file or on error.
    bool next_lines(std::string_view& text, std::size_t at_least);
    bool failed() const { return read_errno_ != 0 || !decoder_.corruption().empty(); }
    int read_errno() const { return read_errno_; }
    // Why compressed data could not be read; empty for an I/O error.
    const std::string& corruption() const { return decoder_.corruption(); }
    TableEncoding encoding() const { return decoder_.encoding(); }

private:
    bool fill_more(std::size_t growth_cap);
    void reset_buffer();

    int fd_ = -1;
    bool in_memory_ = false;
    TableDecoder decoder_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    std::size_t scanned_ = 0;  // bytes after begin_ known to hold no newline
    bool at_eof_ = false;
    int read_errno_ = 0;
};

}  // namespace orvandel
