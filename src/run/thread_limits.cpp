#include "run/thread_limits.h"

#include <malloc.h>
#include <pthread.h>

#include "output/ordered_blocks.h"

namespace orvandel {

namespace {
// One arena for all threads: they allocate little once started (each keeps
// its buffers, and output buffers are reused), and each further arena
// reserves 64 MiB. Measured on 3,000 x 1,000 with every pair written, 15
// threads: 0.181 s against 0.176 s with glibc's default, while the address
// space of a 170,000 x 200 run at 64 threads drops from 4.2 GB to 67 MB.
constexpr int kArenas = 1;
}  // namespace

void bound_address_space_per_thread() {
    mallopt(M_ARENA_MAX, kArenas);
    if (kWorkerStackBytes == 0) return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    if (pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0) pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

}  // namespace orvandel
