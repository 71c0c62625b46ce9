// Blocks made on worker threads and emitted in order: the failure a run
// reports is the one that stopped it.
#include <atomic>
#include <chrono>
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

// Each block is one last piece, and the emitting thread is slow: workers
// that queue their last piece without a wait must still wait for room
// before their next block, so the pieces held stay within the budget plus
// one piece a worker, however wide the window; and every piece comes out
// once, in block order.
class LastPiecesOnly final : public BlockJob {
public:
    static constexpr std::size_t kPiece = std::size_t{64} << 10;

    class Worker final : public BlockWorker {
    public:
        explicit Worker(LastPiecesOnly& job) : job_(job) {}
        Status produce(std::size_t index, BlockTurn& turn) override {
            std::string piece(kPiece, static_cast<char>('a' + index % 26));
            const std::size_t held = job_.passed.fetch_add(piece.capacity()) + piece.capacity() - job_.emitted.load();
            std::size_t most = job_.most_held.load();
            while (held > most && !job_.most_held.compare_exchange_weak(most, held)) {
            }
            return turn.pass_on_last(piece);
        }

    private:
        LastPiecesOnly& job_;
    };

    std::unique_ptr<BlockWorker> make_worker() override { return std::make_unique<Worker>(*this); }
    Status emit_piece(std::string_view piece) override {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (piece.size() != kPiece || piece[0] != static_cast<char>('a' + next_block % 26)) out_of_order = true;
        emitted += kPiece;
        return std::nullopt;
    }
    Status emit(std::size_t index) override {
        if (index != next_block) out_of_order = true;
        ++next_block;
        return std::nullopt;
    }

    std::atomic<std::size_t> passed{0}, emitted{0}, most_held{0};
    std::size_t next_block = 0;  // emitting thread only
    bool out_of_order = false;   // emitting thread only
};

TEST(OrderedBlocks, LastPiecesStayWithinTheBudget) {
    for (const int threads : {2, 6}) {
        LastPiecesOnly job;
        OrderedBlockSettings settings;
        settings.threads = threads;
        settings.window = 200;
        settings.held_bytes = 4 * LastPiecesOnly::kPiece;
        ASSERT_FALSE(run_ordered_blocks(job, 200, settings, Failure{"Memory Error: out of memory"}).has_value());
        EXPECT_EQ(job.next_block, 200u);
        EXPECT_FALSE(job.out_of_order);
        EXPECT_LE(job.most_held.load(), settings.held_bytes + static_cast<std::size_t>(threads) * LastPiecesOnly::kPiece)
            << threads << " threads";
    }
}

}  // namespace
}  // namespace orvandel
