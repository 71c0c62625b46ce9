#include "matrix/worker_pool.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace orvandel {

WorkerPool::WorkerPool(int threads) : threads_(std::max(1, threads)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

void WorkerPool::start(int count, std::function<void(int)> work) {
    // Threads are started as the work first calls for them, and kept.
    const std::size_t wanted = static_cast<std::size_t>(std::max(0, std::min(threads_ - 1, count)));
    while (helpers_.size() < wanted) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A helper that woke late for the last work may still be counted.
        work_done_.wait(lock, [this] { return active_ == 0; });
        work_ = std::move(work);
        count_ = std::max(0, count);
        next_.store(0, std::memory_order_relaxed);
        pieces_done_.store(0, std::memory_order_relaxed);
        out_of_memory_.store(false, std::memory_order_relaxed);
        helper_count_ = static_cast<int>(helpers_.size());
        ++generation_;
    }
    // One helper is woken here, and each one woken wakes the next while
    // pieces are left for it: waking a thread costs its waker a system
    // call and more, which the caller, off to read the next chunk, should
    // not pay for every helper. Idle helpers stay asleep.
    if (count_ > 0 && !helpers_.empty()) work_ready_.notify_one();
}

void WorkerPool::take_pieces() {
    for (int piece = next_.fetch_add(1); piece < count_; piece = next_.fetch_add(1)) {
        try {
            work_(piece);
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            next_ = count_;  // the others stop after their current piece
        }
        pieces_done_.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::help() {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // Woken late, after the pieces were all taken: nothing to do, and
        // the next start() need not wait for this thread.
        const int unclaimed = count_ - next_.load(std::memory_order_relaxed);
        if (unclaimed <= 0) continue;
        ++active_;
        const bool wake_another = unclaimed > 1 && active_ < helper_count_;
        lock.unlock();
        if (wake_another) work_ready_.notify_one();
        take_pieces();
        lock.lock();
        if (--active_ == 0) work_done_.notify_all();
    }
}

void WorkerPool::finish() {
    take_pieces();
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [this] { return active_ == 0; });
    work_ = nullptr;  // what it refers to may end with the caller's scope
    count_ = 0;
    if (out_of_memory_.exchange(false)) throw std::bad_alloc();
}

}  // namespace orvandel
