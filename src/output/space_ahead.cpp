#include "output/space_ahead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvandel {

namespace {
// Small enough that the space given back at the end costs little, large
// enough that taking it costs one call per many writes.
constexpr std::uint64_t kChunkBytes = std::uint64_t{16} << 20;
}  // namespace

void SpaceAhead::before_write(std::uint64_t offset, std::size_t size) {
    const std::uint64_t end = offset + size;
    while (taking_ && end > taken_end_) {
        const std::uint64_t start = taken_end_ > offset ? taken_end_ : offset;
        const std::uint64_t length = end - start > kChunkBytes ? end - start : kChunkBytes;
        // FALLOC_FL_KEEP_SIZE: the file's size stays what was written.
        if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start), static_cast<off_t>(length)) != 0) {
            if (errno == EINTR) continue;
            taking_ = false;  // unsupported, full or refused: write without it
            return;
        }
        taken_end_ = start + length;
    }
}

bool SpaceAhead::give_back_past(std::uint64_t end) {
    if (taken_end_ <= end) return true;
    // A truncation to the size the file has frees the blocks allocated
    // past it.
    while (::ftruncate(fd_, static_cast<off_t>(end)) != 0)
        if (errno != EINTR) return false;
    taken_end_ = end;
    return true;
}

}  // namespace orvandel
