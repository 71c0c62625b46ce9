// Address space per thread, bounded for the whole process before any
// thread starts.
#pragma once

namespace orvandel {

// glibc gives each thread that allocates an arena of its own, up to eight
// per CPU, each reserving 64 MiB of address space, and each thread an 8 MiB
// stack; with 64 threads that is 4.8 GB of address space for a run that
// uses 80 MB. Limits the arenas and sizes every later thread's stack to
// what the threads need (output/ordered_blocks.h).
void bound_address_space_per_thread();

}  // namespace orvandel
