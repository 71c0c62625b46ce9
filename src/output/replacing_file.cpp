#include "output/replacing_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "matrix/file_open.h"
#include "matrix/temporary_file.h"

namespace orvandel {

namespace {

constexpr int kMostLinks = 40;  // the kernel's own limit
constexpr int kNameAttempts = 100;
// The temporary's name adds 19 characters to the file's; a long name is
// cut so that the temporary's stays within NAME_MAX.
constexpr std::size_t kLongestNamePart = 200;

bool on_procfs(const std::string& directory) {
    struct statfs info;
    return ::statfs(directory.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

bool read_link(const std::string& path, std::string& target) {
    target.assign(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// Where the path's symbolic links lead, link after link. `direct` is set
// when the path is no file name to replace: a descriptor's link in /proc
// (/dev/stdout leads there), or links that never end.
std::string follow_links(std::string path, bool& direct) {
    direct = false;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target;
        if (on_procfs(directory_of(path)) || !read_link(path, target) || target.empty()) break;
        path = target[0] == '/' ? target : directory_of(path) + "/" + target;
    }
    direct = true;
    return path;
}

// Eight characters from [A-Za-z0-9]; the kernel's randomness when it has
// some to give at once, else the clock and the process.
std::string random_part() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static unsigned long long counter = 0;
        bits = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<unsigned long long>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    }
    std::string part(8, ' ');
    for (char& c : part) {
        c = kAlphabet[bits % 62];
        bits /= 62;
    }
    return part;
}

}  // namespace

std::string written_file_path(const std::string& path) {
    bool direct = false;
    const std::string target = follow_links(path, direct);
    return direct ? path : target;
}

bool ReplacingFile::fail(int error_number) {
    error_number_ = error_number;
    return false;
}

bool ReplacingFile::open_direct(const std::string& path) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return fail(errno);
    writer_.emplace(fd, true);
    return true;
}

bool ReplacingFile::open(const std::string& path) {
    abandon();
    error_number_ = 0;
    closed_ = false;
    bool direct = false;
    const std::string target = follow_links(path, direct);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (direct || name.empty() || name == "." || name == "..") return open_direct(path);

    // An existing file is replaced only where it could be written in place:
    // a read-only result stays an error, as it always was.
    int in_place = -1;
    struct stat info;
    if (::lstat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return open_direct(path);
        in_place = open_retrying(target.c_str(), O_WRONLY | O_NOCTTY);
        if (in_place < 0) return fail(errno);
    } else if (errno != ENOENT) {
        return open_direct(path);  // reports what a plain open reports
    }

    const std::string prefix = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                               name.substr(0, kLongestNamePart) + ".orvandel-";
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        temporary_path_ = prefix + random_part();
        // Armed before the file exists, so no moment leaves it unguarded.
        if (!removal_.arm(temporary_path_)) break;
        fd = open_retrying(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
        if (fd < 0) removal_.disarm();
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary_path_.clear();
        if (in_place >= 0 && (error == EACCES || error == EPERM)) {
            // The directory takes no new file, the file itself is
            // writable: write it in place, as a plain open does.
            if (::ftruncate(in_place, 0) != 0) {
                const int truncate_error = errno;
                ::close(in_place);
                return fail(truncate_error);
            }
            writer_.emplace(in_place, true);
            return true;
        }
        if (in_place >= 0) ::close(in_place);
        return fail(error);
    }
    if (in_place >= 0) ::close(in_place);
    final_path_ = target;
    writer_.emplace(fd, true);
    writer_->take_space_ahead();
    return true;
}

bool ReplacingFile::close() {
    if (!writer_) return fail(EBADF);
    if (closed_) return error_number_ == 0;
    closed_ = true;
    if (!writer_->close()) return fail(writer_->error_number() != 0 ? writer_->error_number() : EIO);
    return true;
}

bool ReplacingFile::commit() {
    if (!close()) {
        abandon();
        return false;
    }
    if (!temporary_path_.empty()) {
        if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
            const int error = errno;
            abandon();
            return fail(error);
        }
        removal_.disarm();
        temporary_path_.clear();
    }
    writer_.reset();
    return true;
}

void ReplacingFile::abandon() {
    if (!writer_) return;
    if (!closed_) writer_->close();
    closed_ = true;
    if (!temporary_path_.empty()) {
        ::unlink(temporary_path_.c_str());
        removal_.disarm();
        temporary_path_.clear();
    }
    writer_.reset();
}

}  // namespace orvandel
