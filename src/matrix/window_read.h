// A window of a regular file read with pread on the pool's threads, a
// slice each, for the readers that parse a file a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matrix/worker_pool.h"

namespace orvandel {

// Reads `window` bytes from `offset` into `into`. False on a read error,
// a short read or a NUL byte.
bool read_window(int descriptor, std::int64_t offset, std::size_t window, char* into, WorkerPool& pool);

}  // namespace orvandel
