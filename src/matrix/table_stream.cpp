#include "matrix/table_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matrix/file_open.h"
#include "matrix/temporary_file.h"

namespace orvandel {

namespace {
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The most one read asks for: small enough that the bytes are still in
// the core's cache when they are searched for NUL bytes.
constexpr std::size_t kReadStep = std::size_t{256} << 10;
}

TableStream::~TableStream() { close(); }

bool TableStream::open(const std::string& path) {
    close();
    const int fd = open_retrying(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    path_ = path;
    opened_state_ = S_ISREG(info.st_mode) ? state_of(info) : FileState{};
    fd_ = fd;
    reset_buffer();
    if (!S_ISREG(info.st_mode)) {
        copy_fd_ = open_unlinked_temporary(temporary_directory());
        if (copy_fd_ < 0) {
            read_errno_ = errno;
            copy_failed_ = true;
            return true;  // the first read reports it
        }
    }
    decoder_.start(fd_, copy_fd_);
    read_errno_ = decoder_.error_number();
    if (decoder_.encoding() == TableEncoding::packed && copy_fd_ >= 0) {
        // Read once, in one pass: no copy needed.
        decoder_.stop_copying();
        ::close(copy_fd_);
        copy_fd_ = -1;
    }
    return true;
}

void TableStream::open_memory(const char* data, std::size_t size) {
    close();
    in_memory_ = true;
    memory_ = data;
    memory_size_ = size;
    reset_buffer();
    decoder_.start_memory(data, size);
}

bool TableStream::rewind() {
    if (in_memory_) {
        open_memory(memory_, memory_size_);
        return true;
    }
    if (copy_fd_ < 0) {
        // The same path again; what it held at the first open stays the
        // reference.
        const FileState first = opened_state_;
        const bool reopened = open(path_);
        opened_state_ = first;
        return reopened;
    }
    if (fd_ != copy_fd_) ::close(fd_);
    fd_ = copy_fd_;
    reset_buffer();
    if (::lseek(copy_fd_, 0, SEEK_SET) != 0) {
        close();
        return false;
    }
    decoder_.start(copy_fd_, -1);
    read_errno_ = decoder_.error_number();
    return true;
}

void TableStream::reset_buffer() {
    begin_ = end_ = scanned_ = 0;
    text_bytes_read_ = 0;
    at_eof_ = false;
    found_nul_ = false;
    read_errno_ = 0;
    copy_failed_ = false;
    // The line buffer is made by the first line read (fill_more), not
    // here: a packed table reads past it, and 1 MiB of fresh pages costs
    // more than the rest of opening.
}

void TableStream::close() {
    if (fd_ >= 0 && fd_ != copy_fd_) ::close(fd_);
    if (copy_fd_ >= 0) ::close(copy_fd_);
    fd_ = copy_fd_ = -1;
    in_memory_ = false;
}

// Moves the unread bytes to the front, grows the buffer when what must be
// held fills it (to `growth_cap` at once where one is given, else
// doubling, and by one more read at least), and reads one more chunk.
bool TableStream::fill_more(std::size_t growth_cap) {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < kReadChunk / 2)
        buffer_.resize(std::max(growth_cap == SIZE_MAX ? buffer_.size() * 2 : growth_cap, end_ + kReadChunk));
    const std::size_t wanted = std::min(buffer_.size() - end_, kReadStep);
    ssize_t got;
    if (decompress_apart_ && decoder_.encoding() != TableEncoding::plain) {
        if (decompressed_.size() < kReadStep) decompressed_.resize(kReadStep);
        got = decoder_.read(decompressed_.data(), wanted);
        if (got > 0) std::memcpy(buffer_.data() + end_, decompressed_.data(), static_cast<std::size_t>(got));
    } else {
        got = decoder_.read(buffer_.data() + end_, wanted);
    }
    if (got > 0) {
        text_bytes_read_ += static_cast<std::uint64_t>(got);
        const std::size_t first_new_byte = end_;
        end_ += static_cast<std::size_t>(got);
        if (std::memchr(buffer_.data() + first_new_byte, '\0', static_cast<std::size_t>(got)) != nullptr)
            stop_at_nul(first_new_byte);
        return end_ > first_new_byte;
    }
    if (got == 0) {
        at_eof_ = true;
        return false;
    }
    read_errno_ = decoder_.error_number();
    return false;
}

// Cuts the buffered text back to the start of the line that holds the
// first NUL byte and reads no further.
void TableStream::stop_at_nul(std::size_t first_new_byte) {
    const char* start = buffer_.data() + begin_;
    const char* nul = static_cast<const char*>(
        std::memchr(buffer_.data() + first_new_byte, '\0', end_ - first_new_byte));
    const void* newline = memrchr(start, '\n', static_cast<std::size_t>(nul - start));
    end_ = newline == nullptr ? begin_ : static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data()) + 1;
    at_eof_ = true;
    found_nul_ = true;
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

std::size_t TableStream::read_bytes(void* destination, std::size_t size) {
    if (failed() || !is_open()) return 0;
    char* bytes = static_cast<char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = decoder_.read(bytes + done, std::min<std::size_t>(size - done, std::size_t{1} << 30));
        if (got <= 0) {
            if (got < 0) read_errno_ = decoder_.error_number();
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

TableStream::FileState TableStream::state_of(const struct stat& info) {
    FileState state;
    state.known = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    return state;
}

bool TableStream::unchanged_since_open() const {
    if (!opened_state_.known || in_memory_ || fd_ < 0 || fd_ == copy_fd_) return true;
    struct stat info;
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const auto as_opened = [&](const struct stat& found) {
        const FileState now = state_of(found);
        return now.device == opened_state_.device && now.inode == opened_state_.inode &&
               now.size == opened_state_.size && same_time(now.modified, opened_state_.modified) &&
               same_time(now.changed, opened_state_.changed);
    };
    if (::fstat(fd_, &info) != 0 || !as_opened(info)) return false;
    // The file read may be the one first opened while another now has its
    // path: what the path names has changed all the same.
    return ::stat(path_.c_str(), &info) == 0 && as_opened(info);
}

std::int64_t TableStream::text_bytes_foreseen() const {
    const std::int64_t size = size_if_known();
    const std::uint64_t taken = decoder_.file_bytes_decoded();
    if (size < 0 || taken == 0) return -1;
    return static_cast<std::int64_t>(static_cast<double>(text_bytes_read_) * static_cast<double>(size) /
                                     static_cast<double>(taken));
}

std::int64_t TableStream::size_if_known() const {
    if (in_memory_) return static_cast<std::int64_t>(memory_size_);
    struct stat info;
    if (fd_ >= 0 && fd_ != copy_fd_ && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) return info.st_size;
    return -1;
}

// Moves the unread bytes to the front of the other buffer and reads on
// there, leaving the run handed out last where it is.
void TableStream::switch_buffers() {
    const std::size_t unread = end_ - begin_;
    if (other_buffer_.size() < std::max(unread, kReadChunk)) other_buffer_.resize(std::max(unread, kReadChunk));
    if (unread > 0) std::memcpy(other_buffer_.data(), buffer_.data() + begin_, unread);
    buffer_.swap(other_buffer_);
    begin_ = 0;
    end_ = unread;
}

bool TableStream::next_lines(std::string_view& text, std::size_t at_least) {
    if (failed() || !is_open()) return false;
    switch_buffers();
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
