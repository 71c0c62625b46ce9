// Turns the bytes of a table file into the table's text: plain files pass
// through; gzip (multi-member and BGZF included) and zstd files, recognised
// by their magic bytes, are decompressed as they are read. A BGZF file must
// end with its end-of-file block, so that one cut at a block boundary is
// not taken for a shorter table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvandel {

// A packed table passes through as it is; packed_table.h reads it.
enum class TableEncoding { plain, gzip, zstd, packed };

class TableDecoder {
public:
    TableDecoder();
    ~TableDecoder();
    TableDecoder(const TableDecoder&) = delete;
    TableDecoder& operator=(const TableDecoder&) = delete;

    // Starts on a freshly opened descriptor; reads its first bytes to tell
    // the encoding. When `copy_fd` is not -1, every byte read from `fd` is
    // also written there.
    void start(int fd, int copy_fd = -1);
    // The same over bytes in memory, which must outlive the reading.
    void start_memory(const char* data, std::size_t size);
    TableEncoding encoding() const { return encoding_; }

    // Fills up to `capacity` bytes of text. Returns the count, 0 at the end
    // of the text, or -1 on failure: an I/O error (error_number() set) or
    // corrupt or truncated compressed data (corruption() set).
    ssize_t read(char* destination, std::size_t capacity);
    int error_number() const { return error_number_; }
    // Writes no more of what is read to the copy.
    void stop_copying() { copy_fd_ = -1; }
    // The I/O error was in writing the copy.
    bool copy_failed() const { return copy_failed_; }
    const std::string& corruption() const { return corruption_; }
    // Bytes of the file (or memory) decoded so far, compressed or not:
    // those read ahead and not yet decoded left out.
    std::uint64_t file_bytes_decoded() const { return file_bytes_read_ - (input_end_ - input_begin_); }

private:
    bool refill_input();
    void detect_encoding();
    bool starts_bgzf();
    void remember_tail(const unsigned char* bytes, std::size_t size);
    bool ends_with_bgzf_eof_block() const;
    ssize_t raw_read(void* destination, std::size_t capacity);
    ssize_t read_plain(char* destination, std::size_t capacity);
    ssize_t read_gzip(char* destination, std::size_t capacity);
    ssize_t read_zstd(char* destination, std::size_t capacity);
    ssize_t fail_corrupt(const char* what);

    int fd_ = -1;
    int copy_fd_ = -1;
    bool copy_failed_ = false;
    const char* memory_ = nullptr;  // reading from memory instead of fd_
    std::size_t memory_left_ = 0;
    TableEncoding encoding_ = TableEncoding::plain;
    std::vector<unsigned char> input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    bool input_eof_ = false;
    bool member_open_ = false;  // inside a gzip member or zstd frame
    int error_number_ = 0;
    std::string corruption_;
    bool bgzf_ = false;
    // The last bytes of the file read so far, as many as a BGZF end-of-file
    // block has.
    unsigned char tail_[28] = {};
    std::size_t tail_size_ = 0;
    std::uint64_t file_bytes_read_ = 0;

    struct GzipState;
    struct ZstdState;
    std::unique_ptr<GzipState> gzip_;
    std::unique_ptr<ZstdState> zstd_;
};

}  // namespace orvandel
