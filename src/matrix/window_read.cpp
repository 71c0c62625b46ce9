/*
 * Reads byte ranges with pread, which leaves the descriptor's own offset alone, so slices of one
 * window can be read side by side. WholeLineWindows builds on a read function given by its caller:
 * it appends windows to a shared buffer, cuts the text after the last line break, and carries the
 * remainder into the next text.
 */
#include "matrix/window_read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace orvandel {

namespace {

// The least a thread reads of a window: below that, a read of its own
// costs more than it saves.
constexpr std::size_t kLeastPerSlice = std::size_t{1} << 20;

}  // namespace

bool read_bytes(int descriptor, std::int64_t offset, std::size_t bytes, char* into, bool refuse_nul) {
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(descriptor, into + done, bytes - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before `bytes` were read, so a file that has shrunk fails here
        // instead of looping.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return !refuse_nul || std::memchr(into, '\0', bytes) == nullptr;
}

bool read_window(int descriptor, std::int64_t offset, std::size_t window, char* into, WorkerPool& pool) {
    // One slice per full MiB, within 1 and the thread count: 3.5 MiB on 8 threads gives 3 slices,
    // half a MiB gives 1.
    const int slices = static_cast<int>(
        std::clamp<std::size_t>(window / kLeastPerSlice, 1, static_cast<std::size_t>(pool.threads())));
    std::atomic<bool> unread{false};
    pool.run(slices, [&](int k) {
        // Multiplying before dividing makes each slice end exactly where the next begins, with no
        // byte lost to rounding.
        const std::size_t from = window * static_cast<std::size_t>(k) / static_cast<std::size_t>(slices);
        const std::size_t to = window * (static_cast<std::size_t>(k) + 1) / static_cast<std::size_t>(slices);
        if (!read_bytes(descriptor, offset + static_cast<std::int64_t>(from), to - from, into + from)) unread = true;
    });
    return !unread;
}

WholeLineWindows::WholeLineWindows(std::int64_t start, std::int64_t end, std::size_t window, ReadBytes read,
                                   WindowBuffer& buffer)
    : end_(end), window_(std::max<std::size_t>(window, 1)), read_(std::move(read)), buffer_(buffer),
      text_offset_(start), read_to_(start) {}

// With windows of 4 bytes, "ab\ncd\nef" comes as "ab\n", then "cd\n" (the kept "c" plus "d\nef"),
// then "ef" once nothing is left to read.
bool WholeLineWindows::next(std::string_view& text) {
    if (at_end_ || failed_) return false;
    // What the consumer left, and the part line after the text.
    const std::size_t kept = static_cast<std::size_t>(read_to_ - text_offset_) - std::min(used_, text_size_);
    // This overwrites the text given last, so its view must not be used after this call.
    if (used_ > 0 && kept > 0) std::memmove(buffer_.bytes.get(), buffer_.bytes.get() + used_, kept);
    text_offset_ += static_cast<std::int64_t>(std::min(used_, text_size_));
    std::size_t held = kept;
    for (;;) {
        if (read_to_ == end_) {
            at_end_ = true;
            if (held == 0) return false;
            text_size_ = held;
            break;
        }
        const auto window = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(window_), end_ - read_to_));
        if (buffer_.capacity < held + window) {
            // Past a window's worth of a line begun, room for twice as much,
            // so that a long line is not copied again at every window.
            const std::size_t capacity = held > window_ ? 2 * (held + window) : held + window;
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (held > 0) std::memcpy(grown.get(), buffer_.bytes.get(), held);
            buffer_.bytes = std::move(grown);
            buffer_.capacity = capacity;
        }
        char* const into = buffer_.bytes.get() + held;
        if (!read_(read_to_, window, into)) {
            failed_ = true;
            return false;
        }
        read_to_ += static_cast<std::int64_t>(window);
        held += window;
        // Only the new window is searched: a line break among the kept bytes does not end the
        // loop.
        if (const void* newline = memrchr(into, '\n', window)) {
            text_size_ = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.bytes.get()) + 1;
            at_end_ = read_to_ == end_ && text_size_ == held;
            break;
        }
    }
    used_ = text_size_;
    text = std::string_view(buffer_.bytes.get(), text_size_);
    return true;
}

}  // namespace orvandel
