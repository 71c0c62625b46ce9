// Numbered blocks made on worker threads and emitted strictly in number
// order. Workers claim blocks 0, 1, 2, ... at most `window` ahead of the
// block being emitted; the calling thread emits them one at a time, in
// order. A worker may also pass on finished pieces of its block's output
// while it makes the rest: the emitting thread emits them, in order, as
// soon as every earlier block is out, and the worker goes on meanwhile.
// The pieces held are bounded in bytes, so a worker far ahead of the
// emitting thread waits rather than grow memory. Nothing here knows what a
// block holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "matrix/failure.h"

namespace orvandel {

class OrderedBlockRun;
class BlockJob;

// Given to a worker while it makes one block.
class BlockTurn {
public:
    // Hands `piece` to the emitting thread, which gives it to
    // BlockJob::emit_piece after every earlier block and every earlier
    // piece of this one. `piece` comes back empty, with the capacity of an
    // emitted piece when one is spare. Waits while the pieces held pass the
    // run's byte budget (the block being emitted waits only on its own
    // pieces). When the run is stopping, returns a failure whose text does
    // not matter: the run keeps its first failure.
    Status pass_on(std::string& piece);

    // The same for the block's last piece, after which the worker passes
    // on nothing more of this block: it never waits here, so that the
    // emitting thread never waits on a worker asleep with its block all
    // but done. Where the pieces held pass the budget, the worker waits
    // instead before it takes its next block.
    Status pass_on_last(std::string& piece);

private:
    friend class OrderedBlockRun;
    BlockTurn(OrderedBlockRun* run, BlockJob* job, std::size_t index) : run_(run), job_(job), index_(index) {}

    OrderedBlockRun* run_;  // null when blocks are made on the emitting thread
    BlockJob* job_;         // where such a block's pieces go at once
    std::size_t index_;
};

// One thread's state for making blocks.
class BlockWorker {
public:
    virtual ~BlockWorker() = default;
    virtual Status produce(std::size_t index, BlockTurn& turn) = 0;
};

class BlockJob {
public:
    virtual ~BlockJob() = default;
    // Called on each worker's own thread, so that its memory is that
    // thread's.
    virtual std::unique_ptr<BlockWorker> make_worker() = 0;
    // A piece passed on by a worker, on the emitting thread, in order.
    virtual Status emit_piece(std::string_view piece) {
        (void)piece;
        return std::nullopt;
    }
    // What remains of block `index`, on the emitting thread, in order,
    // after the block's pieces.
    virtual Status emit(std::size_t index) = 0;
};

// The stack of a worker thread. The scan with its encoders, and the
// reader's pieces, use under 16 KiB (measured: 7 KiB in a release build and
// 12 KiB under AddressSanitizer, gzip members and non-finite scores
// included); 256 KiB leaves a wide margin, and 64 threads then reserve
// 16 MiB where the system's default of 8 MiB each would take 512 MiB.
// ThreadSanitizer keeps about 800 KiB of its own in each thread's stack
// mapping, so those builds keep the default (0).
#if defined(__SANITIZE_THREAD__)
#define ORVANDEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANDEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef ORVANDEL_THREAD_SANITIZER
inline constexpr std::size_t kWorkerStackBytes = 0;
#else
inline constexpr std::size_t kWorkerStackBytes = std::size_t{256} << 10;
#endif

// Pieces held per worker thread before workers ahead of the emitting
// thread wait: room for each worker's whole block when nearly every pair
// of a large table is written (about 3 MiB a block).
inline constexpr std::size_t kHeldBytesPerThread = std::size_t{3} << 20;

struct OrderedBlockSettings {
    int threads = 0;          // worker threads; 0 makes every block on the calling thread
    std::size_t window = 0;   // blocks claimed and not yet emitted, at most; 0 for 4 per thread
    std::size_t held_bytes = 0;  // pieces passed on and not yet emitted; 0 for kHeldBytesPerThread each
    std::size_t stack_bytes = kWorkerStackBytes;  // 0 for the system's default
};

// Makes and emits blocks 0 .. block_count - 1. Returns the first failure,
// after every worker has stopped; `out_of_memory` is that failure when an
// allocation fails on any thread. Threads that cannot start leave their
// share to the others (with none, the calling thread makes every block).
Status run_ordered_blocks(BlockJob& job, std::size_t block_count, const OrderedBlockSettings& settings,
                          Failure out_of_memory);

}  // namespace orvandel
