// Reading a regular file with pread for the readers that parse it a
// window at a time: a window read on the pool's threads, a slice each, or
// on the calling thread alone, and the file handed over as texts of whole
// lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "matrix/worker_pool.h"

namespace orvandel {

// Reads `bytes` bytes from `offset` into `into` on the calling thread.
// False on a read error, a short read or (with `refuse_nul`) a NUL byte.
bool read_bytes(int descriptor, std::int64_t offset, std::size_t bytes, char* into, bool refuse_nul = true);

// Reads `window` bytes from `offset` into `into`. False on a read error,
// a short read or a NUL byte.
bool read_window(int descriptor, std::int64_t offset, std::size_t window, char* into, WorkerPool& pool);

// Room for WholeLineWindows, kept by a caller that reads many ranges one
// after the other so that the room is taken once (and stays in cache).
struct WindowBuffer {
    std::unique_ptr<char[]> bytes;  // left uninitialised: only reads fill it
    std::size_t capacity = 0;
};

// The bytes of a file from `start` to `end`, handed over as texts of whole
// lines: each text is what the consumer left of the one before, then the
// windows read after it up to the first that holds a line break, cut after
// its last line break. The last text runs to `end`, line break or not.
class WholeLineWindows {
public:
    // Reads `bytes` bytes from `offset` into `into`: false when it could
    // not (a read error, a short read, a NUL byte).
    using ReadBytes = std::function<bool(std::int64_t offset, std::size_t bytes, char* into)>;

    WholeLineWindows(std::int64_t start, std::int64_t end, std::size_t window, ReadBytes read, WindowBuffer& buffer);

    // The next text. False when the text before ran to `end`, or a read
    // failed (failed() then says so).
    bool next(std::string_view& text);
    // The consumer has used the text up to `used` and wants the rest again,
    // at the start of the next text (without this, the next text begins
    // where the text given last ended).
    void resume_at(std::size_t used) { used_ = used; }

    // Where in the file the text given last begins.
    std::int64_t text_offset() const { return text_offset_; }
    // Whether the text given last runs to `end`.
    bool at_end() const { return at_end_; }
    bool failed() const { return failed_; }
    // The bytes read after the text given last (a line begun, with no line
    // break), which stay in the buffer right after it until the next text.
    std::size_t bytes_after_text() const { return static_cast<std::size_t>(read_to_ - text_offset_) - text_size_; }

private:
    const std::int64_t end_;
    const std::size_t window_;
    const ReadBytes read_;
    WindowBuffer& buffer_;
    std::int64_t text_offset_;
    std::int64_t read_to_;    // where the bytes in the buffer end in the file
    std::size_t text_size_ = 0;
    std::size_t used_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

}  // namespace orvandel
