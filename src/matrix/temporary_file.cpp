/*
 * Creates scratch files that have no name on disk and works out the folders they can go in.
 */
#include "matrix/temporary_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace orvandel {

int open_unlinked_temporary(const std::string& directory) {
    // O_EXCL here keeps the unnamed file from being linked into the file system later.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
    if (fd >= 0) return fd;
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = directory + "/.orvandel-temporary-XXXXXX";
    // mkostemp writes the chosen name over the X's in `name`, so the unlink removes that very
    // file.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

std::string temporary_directory() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace orvandel
