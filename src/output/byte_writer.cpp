#include "output/byte_writer.h"

#include <cerrno>
#include <new>
#include <unistd.h>

#include "output/byte_tally.h"

namespace orvandel {

namespace {
constexpr std::size_t kFlushAt = std::size_t{1} << 18;
// Bytes this many or more go out in a write of their own, after what is
// buffered, rather than through the buffer: copying a scan's piece costs
// the writing thread a pass over memory another thread wrote, and a write
// this large gains nothing from joining others.
constexpr std::size_t kWriteThrough = std::size_t{1} << 16;
}

ByteWriter::~ByteWriter() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

bool ByteWriter::write_all(const char* data, std::size_t size) {
    if (space_ahead_ && size > 0) space_ahead_->before_write(written_, size);
    while (size > 0) {
        const ssize_t put = ::write(fd_, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            error_number_ = errno;
            return false;
        }
        if (put == 0) {
            error_number_ = EIO;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        written_ += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool ByteWriter::write(std::string_view bytes) {
    if (failed()) return false;
    if (tally_ != nullptr) tally_->add(bytes);
    if (in_memory_) {
        if (!discards_) buffer_.append(bytes);
        return true;
    }
    if (bytes.size() >= kWriteThrough || buffer_.size() + bytes.size() > kFlushAt) {
        if (!flush()) return false;
        if (bytes.size() >= kWriteThrough) return write_all(bytes.data(), bytes.size());
    }
    try {
        buffer_.append(bytes);
    } catch (const std::bad_alloc&) {
        // Short of memory the bytes still go out, unbuffered: a memory
        // failure's own message must not fail for want of memory.
        return flush() && write_all(bytes.data(), bytes.size());
    }
    return true;
}

bool ByteWriter::flush() {
    if (failed()) return false;
    if (in_memory_) return true;
    const bool ok = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool ByteWriter::close() {
    bool ok = flush();
    if (ok && space_ahead_ && !space_ahead_->give_back_past(written_)) {
        error_number_ = errno;
        ok = false;
    }
    space_ahead_.reset();
    if (owns_fd_ && fd_ >= 0) {
        if (::close(fd_) != 0 && ok) {
            error_number_ = errno;
            ok = false;
        }
        fd_ = -1;
    }
    return ok && !failed();
}

}  // namespace orvandel
