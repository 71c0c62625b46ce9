// The floor for reading a file whole into a program's memory: read() of
// all its bytes into memory just allocated, and nothing else. Any reader
// that keeps the bytes pays at least this: the copy out of the page cache
// and the kernel handing over (and zeroing) fresh pages.
//   orvandel_read_floor FILE [plain|huge]
// plain: memory from malloc, on the pages the system gives by default.
// huge: 2 MiB-aligned memory advised onto transparent huge pages, as the
// packed table reader asks for (the kernel may still refuse them).
// Exits 0 when every byte came, 1 otherwise.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [plain|huge]\n", argv[0]);
        return 2;
    }
    const bool huge = argc > 2 && std::strcmp(argv[2], "huge") == 0;
    const int fd = open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    char* bytes = nullptr;
    if (huge) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        bytes = static_cast<char*>(std::aligned_alloc(kHugePage, rounded > 0 ? rounded : kHugePage));
#if defined(MADV_HUGEPAGE)
        if (bytes != nullptr && rounded > 0) madvise(bytes, rounded, MADV_HUGEPAGE);
#endif
    } else {
        bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    }
    if (bytes == nullptr) {
        std::fputs("out of memory\n", stderr);
        return 1;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got <= 0) {
            std::fprintf(stderr, "%s: read %zu of %zu bytes\n", argv[1], done, size);
            return 1;
        }
        done += static_cast<std::size_t>(got);
    }
    // Freed as a run frees its table, so that the unmapping counts too.
    std::free(bytes);
    close(fd);
    return 0;
}
