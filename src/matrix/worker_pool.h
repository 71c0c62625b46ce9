// A set of threads kept for the whole of a table's reading, so that each
// chunk of text costs a wake-up instead of thread starts. Work comes as
// numbered pieces; a helper is woken only for a piece there is to take,
// by the caller for the first and by the helper woken before it for each
// next, and the caller takes pieces too once it has nothing else to do. Helpers
// that cannot be started leave their share to the caller, so the work is
// always done. An allocation that fails in a piece ends the work:
// std::bad_alloc reaches the caller from finish().
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvandel {

class WorkerPool {
public:
    // Up to `threads` threads at work, the caller's included.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return threads_; }
    // Hands pieces 0 .. count-1 to the helpers and returns at once; the
    // caller may do other work meanwhile (read the next chunk). What
    // `work` refers to must live until finish() returns.
    void start(int count, std::function<void(int)> work);
    // Takes the pieces still left, waits for the helpers' ones, and
    // rethrows std::bad_alloc from any of them.
    void finish();
    // Whether every piece of the work started last is done, for a caller
    // that wants to know if the helpers kept up with it.
    bool all_done() const { return pieces_done_.load(std::memory_order_acquire) == count_; }
    void run(int count, std::function<void(int)> work) {
        start(count, std::move(work));
        finish();
    }

    // Calls finish() on the way out of a scope that started work, unless
    // finish() was called: the pieces refer to the scope's variables.
    class FinishOnExit {
    public:
        explicit FinishOnExit(WorkerPool& pool) : pool_(pool) {}
        ~FinishOnExit() {
            if (pool_.count_ == 0) return;
            try {
                pool_.finish();
            } catch (...) {
            }
        }
        FinishOnExit(const FinishOnExit&) = delete;
        FinishOnExit& operator=(const FinishOnExit&) = delete;

    private:
        WorkerPool& pool_;
    };

private:
    void help();
    // Runs pieces until none is left.
    void take_pieces();

    const int threads_;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    // Set by start() while no helper is at work (active_ == 0), read by the
    // helpers only while they are counted in active_.
    std::function<void(int)> work_;
    int count_ = 0;
    std::atomic<int> next_{0};
    std::atomic<int> pieces_done_{0};
    std::atomic<bool> out_of_memory_{false};
    // Under mutex_: which start() the helpers last saw, and how many of
    // them are taking its pieces.
    unsigned generation_ = 0;
    int active_ = 0;
    int helper_count_ = 0;  // helpers_.size(), for the helpers to read
    bool stopping_ = false;
};

}  // namespace orvandel
