#include "matrix/table_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvandel {

namespace {
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
}

TableStream::~TableStream() { close(); }

bool TableStream::open(const std::string& path) {
    close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    reset_buffer();
    decoder_.start(fd_);
    read_errno_ = decoder_.error_number();
    return true;
}

void TableStream::open_memory(const char* data, std::size_t size) {
    close();
    in_memory_ = true;
    reset_buffer();
    decoder_.start_memory(data, size);
}

void TableStream::reset_buffer() {
    begin_ = end_ = scanned_ = 0;
    at_eof_ = false;
    read_errno_ = 0;
    if (buffer_.size() < kReadChunk) buffer_.resize(kReadChunk);
}

void TableStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_memory_ = false;
}

// Moves the unread bytes to the front, grows the buffer when what must be
// held fills it (doubling, but not past `growth_cap` when that is enough
// for one more read), and reads one more chunk.
bool TableStream::fill_more(std::size_t growth_cap) {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < kReadChunk / 2)
        buffer_.resize(std::max(std::min(buffer_.size() * 2, growth_cap), end_ + kReadChunk));
    const ssize_t got = decoder_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
        end_ += static_cast<std::size_t>(got);
        return true;
    }
    if (got == 0) {
        at_eof_ = true;
        return false;
    }
    read_errno_ = decoder_.error_number();
    return false;
}

bool TableStream::next_line(std::string_view& line) {
    if (failed() || !is_open()) return false;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* newline = available > scanned_
            ? std::memchr(start + scanned_, '\n', available - scanned_) : nullptr;
        if (newline != nullptr) {
            const std::size_t length = static_cast<const char*>(newline) - start;
            line = std::string_view(start, length);
            begin_ += length + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = available;
        if (at_eof_ || !fill_more(SIZE_MAX)) {
            if (failed()) return false;
            // The last line may lack its newline.
            if (end_ == begin_) return false;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
    }
}

bool TableStream::next_lines(std::string_view& text, std::size_t at_least) {
    if (failed() || !is_open()) return false;
    // Room for the run and one more read at most, so the buffer need not
    // double past it.
    const std::size_t cap = at_least + 2 * kReadChunk;
    while (!at_eof_ && end_ - begin_ < at_least && fill_more(cap)) {
    }
    for (;;) {
        if (failed()) return false;
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        if (available == 0) return false;
        const void* last_newline = memrchr(start, '\n', available);
        if (last_newline != nullptr) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(last_newline) - start) + 1;
            text = std::string_view(start, length);
            begin_ += length;
            scanned_ = 0;
            return true;
        }
        if (at_eof_) {  // a last line without its newline
            text = std::string_view(start, available);
            begin_ = end_;
            scanned_ = 0;
            return true;
        }
        fill_more(SIZE_MAX);  // one line longer than all that is buffered
    }
}

}  // namespace orvandel
