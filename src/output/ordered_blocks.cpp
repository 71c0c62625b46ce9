#include "output/ordered_blocks.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>

namespace orvandel {

namespace {

// Threads joined when this goes out of scope, on every path out.
class JoinedThreads {
public:
    explicit JoinedThreads(std::size_t stack_bytes) : stack_bytes_(stack_bytes) {}
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    ~JoinedThreads() {
        for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
    }

    // Reserves room for `count` threads; may throw std::bad_alloc.
    void reserve(std::size_t count) { threads_.reserve(count); }

    // Starts body(argument) on a new thread; false when it cannot start.
    // Needs the room reserved beforehand, so that it never throws.
    bool start(void* (*body)(void*), void* argument) {
        if (threads_.size() == threads_.capacity()) return false;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_t thread;
        const bool started = (stack_bytes_ == 0 || pthread_attr_setstacksize(&attributes, stack_bytes_) == 0) &&
                             pthread_create(&thread, &attributes, body, argument) == 0;
        pthread_attr_destroy(&attributes);
        if (started) threads_.push_back(thread);
        return started;
    }

    bool empty() const { return threads_.empty(); }

private:
    std::size_t stack_bytes_;
    std::vector<pthread_t> threads_;
};

}  // namespace

class OrderedBlockRun {
public:
    OrderedBlockRun(BlockJob& job, std::size_t block_count, std::size_t window, Failure out_of_memory)
        : job_(job), block_count_(block_count), window_(window), out_of_memory_(std::move(out_of_memory)) {}

    Status run(int threads, std::size_t stack_bytes) {
        try {
            done_.assign(block_count_, 0);
            JoinedThreads workers(stack_bytes);
            workers.reserve(static_cast<std::size_t>(threads));
            // Declared after the workers, so that they are told to stop
            // before they are joined.
            const StopOnExit stop_on_exit{*this};
            for (int t = 0; t < threads; ++t)
                if (!workers.start(&OrderedBlockRun::work_on_thread, this)) break;
            if (workers.empty()) return run_inline();
            write_in_order();
        } catch (const std::bad_alloc&) {
            fail_out_of_memory();
        }
        return std::move(failure_);
    }

    // Workers wait here for their turn to emit early.
    bool wait_for_turn(std::size_t index) {
        std::unique_lock lock(mutex_);
        window_moved_.wait(lock, [&] { return stopping_ || next_to_write_ == index; });
        return !stopping_;
    }

private:
    struct StopOnExit {
        OrderedBlockRun& run;
        ~StopOnExit() {
            std::lock_guard lock(run.mutex_);
            run.stop();
        }
    };

    void stop() {
        stopping_ = true;
        block_done_.notify_all();
        window_moved_.notify_all();
    }

    // Keeps the first failure only; with the lock held.
    void fail(Status failure) {
        if (!failure_) failure_ = std::move(failure);
        stop();
    }

    void fail_out_of_memory() {
        std::lock_guard lock(mutex_);
        fail(std::move(out_of_memory_));
    }

    Status run_inline() {
        std::unique_ptr<BlockWorker> worker = job_.make_worker();
        BlockTurn turn(nullptr, 0);
        for (std::size_t index = 0; index < block_count_; ++index) {
            if (Status bad = worker->produce(index, turn)) return bad;
            if (Status bad = job_.emit(index)) return bad;
        }
        return std::nullopt;
    }

    static void* work_on_thread(void* self) {
        static_cast<OrderedBlockRun*>(self)->work();
        return nullptr;
    }

    void work() {
        try {
            const std::unique_ptr<BlockWorker> worker = job_.make_worker();
            for (;;) {
                std::size_t index;
                {
                    std::unique_lock lock(mutex_);
                    window_moved_.wait(lock, [&] {
                        return stopping_ || next_to_claim_ >= block_count_ || next_to_claim_ < next_to_write_ + window_;
                    });
                    if (stopping_ || next_to_claim_ >= block_count_) return;
                    index = next_to_claim_++;
                }
                BlockTurn turn(this, index);
                Status made = worker->produce(index, turn);
                std::lock_guard lock(mutex_);
                // Once stopping, a block's failure is only the stop itself
                // (emit_early's), and the cause, such as the emitting
                // thread's memory failure, is recorded after the workers end.
                if (made && stopping_) return;
                if (made) return fail(std::move(made));
                done_[index] = 1;
                if (index == next_to_write_) block_done_.notify_one();
            }
        } catch (const std::bad_alloc&) {
            fail_out_of_memory();
        }
    }

    void write_in_order() {
        for (std::size_t index = 0; index < block_count_; ++index) {
            {
                std::unique_lock lock(mutex_);
                block_done_.wait(lock, [&] { return stopping_ || done_[index] != 0; });
                if (stopping_) return;
            }
            Status emitted = job_.emit(index);
            std::lock_guard lock(mutex_);
            if (emitted) return fail(std::move(emitted));
            next_to_write_ = index + 1;
            window_moved_.notify_all();
        }
    }

    BlockJob& job_;
    const std::size_t block_count_;
    const std::size_t window_;
    Failure out_of_memory_;

    std::mutex mutex_;
    std::condition_variable block_done_;    // the emitting thread waits here, alone
    std::condition_variable window_moved_;  // workers wait for room or for their turn
    std::vector<char> done_;                // per block
    std::size_t next_to_claim_ = 0;
    std::size_t next_to_write_ = 0;
    bool stopping_ = false;
    Status failure_;
};

bool BlockTurn::wait_for_turn() { return run_ == nullptr || run_->wait_for_turn(index_); }

Status run_ordered_blocks(BlockJob& job, std::size_t block_count, const OrderedBlockSettings& settings,
                          Failure out_of_memory) {
    const int threads = settings.threads > 0 ? settings.threads : 0;
    const std::size_t window =
        settings.window > 0 ? settings.window : static_cast<std::size_t>(threads > 0 ? threads : 1) * 4;
    OrderedBlockRun run(job, block_count, window, std::move(out_of_memory));
    return run.run(threads, settings.stack_bytes);
}

}  // namespace orvandel
