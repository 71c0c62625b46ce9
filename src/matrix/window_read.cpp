#include "matrix/window_read.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace orvandel {

namespace {

// The least a thread reads of a window: below that, a read of its own
// costs more than it saves.
constexpr std::size_t kLeastPerSlice = std::size_t{1} << 20;

}  // namespace

bool read_window(int descriptor, std::int64_t offset, std::size_t window, char* into, WorkerPool& pool) {
    const int slices = static_cast<int>(
        std::clamp<std::size_t>(window / kLeastPerSlice, 1, static_cast<std::size_t>(pool.threads())));
    std::atomic<bool> unread{false};
    pool.run(slices, [&](int k) {
        const std::size_t from = window * static_cast<std::size_t>(k) / static_cast<std::size_t>(slices);
        const std::size_t to = window * (static_cast<std::size_t>(k) + 1) / static_cast<std::size_t>(slices);
        for (std::size_t done = from; done < to;) {
            const ssize_t got = ::pread(descriptor, into + done, to - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                unread = true;
                return;
            }
            done += static_cast<std::size_t>(got);
        }
        if (std::memchr(into + from, '\0', to - from) != nullptr) unread = true;
    });
    return !unread;
}

}  // namespace orvandel
