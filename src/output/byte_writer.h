// Buffered output to a file descriptor with every error kept, or to memory
// for tests. Once a write fails, later writes are dropped and the first
// error is what gets reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/space_ahead.h"

namespace orvandel {

class ByteTally;

class ByteWriter {
public:
    ByteWriter() : in_memory_(true) {}  // captures into memory
    struct Discarding {};
    explicit ByteWriter(Discarding) : in_memory_(true), discards_(true) {}  // takes every byte, keeps none
    explicit ByteWriter(int fd, bool owns_fd) : fd_(fd), owns_fd_(owns_fd) {}
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;
    ~ByteWriter();

    bool write(std::string_view bytes);
    bool flush();
    // Flushes, then closes the descriptor if this writer owns it.
    bool close();

    // For a new file written from its start: disk space is taken ahead of
    // the writes, and what is left over given back on close.
    void take_space_ahead() {
        if (fd_ >= 0) space_ahead_.emplace(fd_);
    }

    // Every byte accepted from now on is also added to `tally`, in order.
    void tally_into(ByteTally* tally) { tally_ = tally; }

    bool failed() const { return error_number_ != 0; }
    int error_number() const { return error_number_; }
    const std::string& captured() const { return buffer_; }
    // The descriptor written to; -1 for memory or a discarding writer.
    int descriptor() const { return fd_; }

private:
    bool write_all(const char* data, std::size_t size);

    int fd_ = -1;
    bool owns_fd_ = false;
    bool in_memory_ = false;
    bool discards_ = false;
    int error_number_ = 0;
    ByteTally* tally_ = nullptr;
    std::string buffer_;
    std::optional<SpaceAhead> space_ahead_;
    std::uint64_t written_ = 0;  // bytes written to the descriptor
};

}  // namespace orvandel
