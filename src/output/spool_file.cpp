#include "output/spool_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace orvandel {

namespace {

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

SpoolFile::~SpoolFile() {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool SpoolFile::open_in(const std::string& directory) {
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string name = directory + "/.orvandel-spool-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        ::unlink(name.c_str());
    }
    writer_.emplace(fd_, false);
    return true;
}

bool SpoolFile::open(const std::string& near_path) {
    if (open_in(directory_of(near_path))) return true;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0' && open_in(tmpdir)) return true;
    if (open_in("/tmp")) return true;
    error_number_ = errno;
    return false;
}

bool SpoolFile::copy_to(ByteWriter& out) {
    if (!writer_->flush()) {
        error_number_ = writer_->error_number();
        return false;
    }
    std::string buffer(std::size_t{1} << 20, '\0');
    for (off_t offset = 0;;) {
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
