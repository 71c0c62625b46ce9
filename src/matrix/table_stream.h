// Reads a table file line by line, of any line length, plain or compressed,
// with read errors reported rather than taken for the end of the file. The
// table is read twice; a file that cannot be read again by its path (a
// pipe, a process substitution, a device) is copied to an unlinked
// temporary file as it is read the first time, and the second read takes
// that copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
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

    // Opens a file (or anything that reads like one, such as a pipe) for
    // reading. False when it cannot be opened or is a directory.
    bool open(const std::string& path);
    // Reads a table held in memory; `data` must outlive the reading.
    void open_memory(const char* data, std::size_t size);
    // Starts again from the first byte, for the second read: a regular file
    // is opened again by its path, anything else is read from the copy made
    // while it was read to its end. False when that cannot be opened.
    bool rewind();
    void close();
    bool is_open() const { return fd_ >= 0 || in_memory_; }
    // False when the regular file read now is not the one first opened as
    // it was then, or another file is at its path now: its size, mtime or
    // ctime changed, or it was replaced. Checked after the last read, it
    // catches a table rewritten between or during the reads. True for a
    // copy or memory.
    bool unchanged_since_open() const;
    int descriptor() const { return fd_; }

    // Gives the next line without its newline; the view stays valid until
    // the next call. Returns false at the end of the file, or on a read error,
    // in which case failed() is true.
    bool next_line(std::string_view& line);
    // Gives a run of whole lines, at least `at_least` bytes of them unless
    // the file ends first; every line ends with its newline except a last
    // line that lacks one. Returns false at the end of the file or on error.
    // The run stays valid through the next call of next_lines too (the two
    // calls alternate between two buffers), so that one run can be parsed
    // while the next is read.
    bool next_lines(std::string_view& text, std::size_t at_least);
    // Decompresses into a small buffer of the reading thread's own and
    // copies the text from there into the runs, when other threads read the
    // runs: decompressing straight into memory that they had cached made
    // the decompression up to half as slow again. Plain text is read as it
    // was either way.
    void set_decompress_apart(bool apart) { decompress_apart_ = apart; }
    // Reads the file's bytes (a packed table's: no lines, no NUL check)
    // into `destination` until `size` of them are there or the file ends.
    // Gives how many; failed() tells a read error from the end.
    std::size_t read_bytes(void* destination, std::size_t size);
    // The file's size in bytes where it is known before reading (a regular
    // file, a table in memory), else -1.
    std::int64_t size_if_known() const;
    // How many bytes of text the whole file will give, foreseen from its
    // size and what it has given so far (for compressed data, at the
    // ratio so far), to reserve room; -1 when the size is not known.
    std::int64_t text_bytes_foreseen() const;
    // A NUL byte stops the stream as soon as it is read (no text table
    // holds one, and an endless device must not be buffered for ever): the
    // whole lines before the one that holds it are still handed out, and
    // then the stream fails with found_nul() set.
    bool failed() const {
        return read_errno_ != 0 || !decoder_.corruption().empty() || (found_nul_ && begin_ == end_);
    }
    bool found_nul() const { return found_nul_; }
    int read_errno() const { return read_errno_; }
    // The read failed because the copy for the second read could not be
    // made or written; read_errno() says why.
    bool copy_failed() const { return copy_failed_ || decoder_.copy_failed(); }
    // Why compressed data could not be read; empty for an I/O error.
    const std::string& corruption() const { return decoder_.corruption(); }
    TableEncoding encoding() const { return decoder_.encoding(); }

private:
    bool fill_more(std::size_t growth_cap);
    void stop_at_nul(std::size_t first_new_byte);
    void reset_buffer();
    void switch_buffers();

    // What fstat said of a regular file when open() opened it.
    struct FileState {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
    };
    static FileState state_of(const struct stat& info);

    std::string path_;
    FileState opened_state_;
    int fd_ = -1;
    int copy_fd_ = -1;  // the copy of a table that is no regular file
    bool copy_failed_ = false;
    bool in_memory_ = false;
    const char* memory_ = nullptr;
    std::size_t memory_size_ = 0;
    bool found_nul_ = false;
    TableDecoder decoder_;
    std::vector<char> buffer_;
    std::vector<char> other_buffer_;  // holds the run next_lines gave last
    bool decompress_apart_ = false;
    std::vector<char> decompressed_;  // for decompress_apart_, one read's worth
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    std::size_t scanned_ = 0;  // bytes after begin_ known to hold no newline
    std::uint64_t text_bytes_read_ = 0;
    bool at_eof_ = false;
    int read_errno_ = 0;
};

}  // namespace orvandel
