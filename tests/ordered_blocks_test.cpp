// Blocks made on worker threads and emitted in order: the failure a run
// reports is the one that stopped it.
#include <atomic>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <thread>

#include "output/ordered_blocks.h"

namespace orvandel {
namespace {

// Every block passes on a piece with no room held for it, so that workers
// wait for the writer; block 0's emit runs out of memory once another
// block waits.
class OutOfMemoryAtFirstEmit final : public BlockJob {
public:
    class Worker final : public BlockWorker {
    public:
        explicit Worker(OutOfMemoryAtFirstEmit& job) : job_(job) {}
        Status produce(std::size_t index, BlockTurn& turn) override {
            if (index > 0) ++job_.waiting;
            std::string piece = "piece";
            return turn.pass_on(piece);
        }

    private:
        OutOfMemoryAtFirstEmit& job_;
    };

    std::unique_ptr<BlockWorker> make_worker() override { return std::make_unique<Worker>(*this); }
    Status emit(std::size_t index) override {
        if (index == 0) {
            while (waiting.load() == 0) std::this_thread::yield();
            throw std::bad_alloc();
        }
        return std::nullopt;
    }

    std::atomic<int> waiting{0};
};

TEST(OrderedBlocks, AMemoryFailureWhileWorkersWaitIsReportedAsOne) {
    for (const int threads : {2, 4, 8}) {
        OutOfMemoryAtFirstEmit job;
        OrderedBlockSettings settings;
        settings.threads = threads;
        settings.held_bytes = 1;
        const Status failure = run_ordered_blocks(job, 16, settings, Failure{"Memory Error: out of memory"});
        ASSERT_TRUE(failure.has_value()) << threads << " threads";
        EXPECT_EQ(failure->message, "Memory Error: out of memory") << threads << " threads";
    }
}

}  // namespace
}  // namespace orvandel
