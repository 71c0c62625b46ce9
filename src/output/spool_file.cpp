/*
 * Holds output in an unlinked temporary file and later copies it into another writer. A successful
 * open has to come before writer or copy_to, since it creates the writer that both rely on.
 */
#include "output/spool_file.h"

#include <cerrno>
#include <unistd.h>

#include "matrix/temporary_file.h"

namespace orvandel {

SpoolFile::~SpoolFile() {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool SpoolFile::open_in(const std::string& directory) {
    fd_ = open_unlinked_temporary(directory);
    if (fd_ < 0) return false;
    writer_.emplace(fd_, false);
    return true;
}

bool SpoolFile::open(const std::string& near_path) {
    if (open_in(directory_of(near_path))) return true;
    const std::string scratch = temporary_directory();
    if (open_in(scratch)) return true;
    if (scratch != "/tmp" && open_in("/tmp")) return true;
    // errno is that of the last directory tried.
    error_number_ = errno;
    return false;
}

bool SpoolFile::copy_to(ByteWriter& out) {
    // Bytes still in the writer's buffer would be missing from the reads below.
    if (!writer_->flush()) {
        error_number_ = writer_->error_number();
        return false;
    }
    std::string buffer(std::size_t{1} << 20, '\0');
    for (off_t offset = 0;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so copying from 0
        // does not shift it for later writes.
        const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_number_ = errno;
            return false;
        }
        if (got == 0) return true;
        if (!out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            error_number_ = out.error_number();
            return false;
        }
        offset += got;
    }
}

}  // namespace orvandel
