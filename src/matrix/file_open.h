// Opening a path, shared by the table reader and the result writers.
#pragma once

#include <fcntl.h>

#include <cerrno>

namespace orvandel {

// open(2) with close-on-exec, tried again when a signal interrupts it (a
// FIFO or a slow file system can block in open).
inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace orvandel
