#include "output/ordered_blocks.h"

#include <atomic>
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

// Claims and completions go through atomics, so that blocks with little in
// them cost no lock; a thread takes the mutex only to sleep, to wake a
// sleeper, or to hand over a piece. Each sleeper announces itself in a
// counter before it tests its condition under the mutex, and each waker
// stores its change before it reads that counter (both sequentially
// consistent), so no wake-up is lost.
//
// The emitting thread is the one to keep busy when the writing is what
// limits the run, so it wakes a thread only when that thread can go on: a
// worker waiting on its pieces sleeps on its block's own condition, and
// those waiting on the budget of all are woken together once the pieces
// held fall a quarter of the budget below it, not piece by piece.
class OrderedBlockRun {
    static constexpr std::size_t kSmallestKeptSpare = std::size_t{64} << 10;

public:
    // Pieces held are bounded by `held_budget` bytes in all, those of the
    // block being emitted by `head_budget`.
    OrderedBlockRun(BlockJob& job, std::size_t block_count, std::size_t window, std::size_t held_budget,
                    std::size_t head_budget, Failure out_of_memory)
        : job_(job), block_count_(block_count), window_(window), held_budget_(held_budget),
          head_budget_(head_budget), out_of_memory_(std::move(out_of_memory)) {}

    Status run(int threads, std::size_t stack_bytes) {
        try {
            done_ = std::make_unique<std::atomic<unsigned char>[]>(block_count_);
            slots_.resize(window_);
            slot_moved_ = std::make_unique<std::condition_variable[]>(window_);
            to_wake_.reserve(window_);
            // Room to keep every buffer of a full budget of pieces of
            // 64 KiB or more, so that pieces in steady flow reuse buffers
            // instead of going through malloc (one arena for all threads)
            // and fresh pages.
            spares_.reserve(static_cast<std::size_t>(threads) + held_budget_ / kSmallestKeptSpare);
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

    // A worker's piece of block `index`, queued behind the earlier ones.
    // The last piece of a block is queued without a wait (see
    // wait_for_budget).
    Status pass_on(std::size_t index, std::string& piece, bool last) {
        std::unique_lock lock(mutex_);
        if (stopping_) return Failure{};
        Slot& slot = slots_[index % window_];
        const std::size_t size = piece.capacity();
        slot.pieces.push_back(std::move(piece));
        piece.clear();
        if (!spares_.empty()) {
            piece = std::move(spares_.back());
            spares_.pop_back();
            spare_bytes_ -= piece.capacity();
        }
        slot.bytes += size;
        held_bytes_ += size;
        // The emitting thread is woken after the unlock, so that it does
        // not wake only to wait for the mutex.
        const bool wake_writer = writer_waiting_.load() && index == next_to_write_.load();
        if (last || !holds_too_much(index, slot)) {
            lock.unlock();
            if (wake_writer) block_done_.notify_one();
            return std::nullopt;
        }
        if (wake_writer) {
            lock.unlock();
            block_done_.notify_one();
            lock.lock();
        }
        if (!stopping_ && holds_too_much(index, slot)) {
            slot.waiting = true;
            ++piece_waiters_;
            slot_moved_[index % window_].wait(lock, [&] { return stopping_ || !holds_too_much(index, slot); });
            --piece_waiters_;
            slot.waiting = false;
        }
        if (stopping_) return Failure{};
        return std::nullopt;
    }

private:
    // The pieces of one block in flight, oldest first from `first`.
    struct Slot {
        std::vector<std::string> pieces;
        std::size_t first = 0;
        std::size_t bytes = 0;  // not yet emitted
        bool waiting = false;   // its worker sleeps on slot_moved_ for its pieces to go out
    };

    struct StopOnExit {
        OrderedBlockRun& run;
        ~StopOnExit() {
            std::lock_guard lock(run.mutex_);
            run.stop();
        }
    };

    // With the lock held. The block being emitted is drained as it goes,
    // so it waits only on its own pieces; the others wait on them all.
    bool holds_too_much(std::size_t index, const Slot& slot) const {
        if (index == next_to_write_.load()) return slot.bytes > head_budget_;
        return held_bytes_ > held_budget_;
    }

    // With the lock held.
    void stop() {
        stopping_ = true;
        stopping_flag_.store(true);
        block_done_.notify_all();
        window_moved_.notify_all();
        if (slot_moved_)
            for (std::size_t k = 0; k < window_; ++k) slot_moved_[k].notify_all();
        budget_freed_.notify_all();
    }

    // Marks the worker of block `index` to be woken, if it waits on its
    // pieces; with the lock held. The emitting thread wakes the marked
    // workers once it has let go of the lock (wake_marked), so that they
    // do not wake only to wait for it.
    void mark_slot(std::size_t index) {
        if (slots_[index % window_].waiting) to_wake_.push_back(&slot_moved_[index % window_]);
    }

    void wake_marked() {
        for (std::condition_variable* sleeper : to_wake_) sleeper->notify_one();
        to_wake_.clear();
    }

    // After pieces went out of `head`'s slot, with the lock held: its
    // worker goes on once its own pieces are within its budget, the others
    // once the pieces of all fall well below theirs.
    void mark_piece_waiters(std::size_t head, const Slot& slot) {
        if (slot.waiting && slot.bytes <= head_budget_) mark_slot(head);
        if (held_bytes_ > held_budget_ - held_budget_ / 4) return;
        const std::size_t end = std::min(next_to_claim_.load(), head + window_);
        for (std::size_t index = head + 1; index < end; ++index) mark_slot(index);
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
        for (std::size_t index = 0; index < block_count_; ++index) {
            BlockTurn turn(nullptr, &job_, index);
            if (Status bad = worker->produce(index, turn)) return bad;
            if (Status bad = job_.emit(index)) return bad;
        }
        return std::nullopt;
    }

    static void* work_on_thread(void* self) {
        static_cast<OrderedBlockRun*>(self)->work();
        return nullptr;
    }

    // The next block within the window, or false once there is none or
    // the run stops.
    bool claim(std::size_t& index) {
        for (;;) {
            if (stopping_flag_.load(std::memory_order_relaxed)) return false;
            std::size_t next = next_to_claim_.load();
            if (next >= block_count_) return false;
            if (next < next_to_write_.load() + window_) {
                if (next_to_claim_.compare_exchange_weak(next, next + 1)) {
                    index = next;
                    return true;
                }
                continue;
            }
            std::unique_lock lock(mutex_);
            ++room_waiters_;
            window_moved_.wait(lock, [&] {
                const std::size_t claimed = next_to_claim_.load();
                return stopping_ || claimed >= block_count_ || claimed < next_to_write_.load() + window_;
            });
            --room_waiters_;
        }
    }

    void work() {
        try {
            const std::unique_ptr<BlockWorker> worker = job_.make_worker();
            std::size_t index;
            while (claim(index)) {
                BlockTurn turn(this, &job_, index);
                if (Status made = worker->produce(index, turn)) {
                    std::lock_guard lock(mutex_);
                    // Once stopping, a block's failure is only the stop
                    // itself (pass_on's), and the cause, such as the
                    // emitting thread's memory failure, is recorded after
                    // the workers end.
                    if (!stopping_) fail(std::move(made));
                    return;
                }
                done_[index].store(1);
                // The emitting thread waits only on the block it emits. Once
                // the lock was taken and let go, it is waiting or will see
                // the block done.
                if (writer_waiting_.load() && index == next_to_write_.load()) {
                    { std::lock_guard lock(mutex_); }
                    block_done_.notify_one();
                }
                wait_for_budget();
            }
        } catch (const std::bad_alloc&) {
            fail_out_of_memory();
        }
    }

    // Between blocks: waits while the pieces held pass the budget. A
    // block's last piece is queued without a wait, and its worker waits
    // here instead, with its block done.
    void wait_for_budget() {
        std::unique_lock lock(mutex_);
        if (stopping_ || held_bytes_ <= held_budget_) return;
        ++budget_waiters_;
        budget_freed_.wait(lock, [&] { return stopping_ || held_bytes_ <= held_budget_; });
        --budget_waiters_;
    }

    // Tells workers waiting for room that the window moved, if it moved
    // since they were last told.
    void wake_room_waiters() {
        const std::size_t written = next_to_write_.load();
        if (written == room_announced_) return;
        room_announced_ = written;
        if (room_waiters_.load() == 0) return;
        { std::lock_guard lock(mutex_); }
        window_moved_.notify_all();
    }

    // Emits one piece and gives its buffer back; false when the run stops.
    bool emit_piece(Slot& slot, std::string& piece) {
        Status emitted = job_.emit_piece(piece);
        const std::size_t size = piece.capacity();
        std::unique_lock lock(mutex_);
        slot.bytes -= size;
        held_bytes_ -= size;
        piece.clear();
        // Spares are kept within the budget of held pieces, so that the
        // buffers alive stay near what the budget lets pieces hold.
        if (spares_.size() < spares_.capacity() && spare_bytes_ + size <= held_budget_) {
            spare_bytes_ += size;
            spares_.push_back(std::move(piece));
        }
        if (piece_waiters_.load() > 0) mark_piece_waiters(next_to_write_.load(), slot);
        const bool wake_budget_waiters = budget_waiters_ > 0 && held_bytes_ <= held_budget_ - held_budget_ / 4;
        if (emitted) fail(std::move(emitted));
        const bool going_on = !stopping_;
        lock.unlock();
        wake_marked();
        if (wake_budget_waiters) budget_freed_.notify_all();
        return going_on;
    }

    // Emits block `index`'s pieces as they come, until the block is done
    // and they are all out; false when the run stops.
    bool drain(std::size_t index) {
        Slot& slot = slots_[index % window_];
        for (;;) {
            std::string piece;
            if (done_[index].load()) {
                // The worker is done with the slot; no piece comes later.
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) return false;
                    if (slot.first == slot.pieces.size()) {
                        slot.pieces.clear();
                        slot.first = 0;
                        return true;
                    }
                    piece = std::move(slot.pieces[slot.first++]);
                }
                if (!emit_piece(slot, piece)) return false;
                continue;
            }
            // Workers may be waiting for room while this block is made.
            wake_room_waiters();
            {
                std::unique_lock lock(mutex_);
                writer_waiting_.store(true);
                block_done_.wait(lock, [&] {
                    return stopping_ || slot.first < slot.pieces.size() || done_[index].load() != 0;
                });
                writer_waiting_.store(false);
                if (stopping_) return false;
                if (slot.first == slot.pieces.size()) continue;
                piece = std::move(slot.pieces[slot.first++]);
            }
            if (!emit_piece(slot, piece)) return false;
        }
    }

    void write_in_order() {
        // Room is announced in steps of half the window, not block by
        // block, so that short blocks do not wake every worker each time.
        const std::size_t step = window_ > 1 ? window_ / 2 : 1;
        for (std::size_t index = 0; index < block_count_; ++index) {
            if (!drain(index)) return;
            if (stopping_flag_.load(std::memory_order_relaxed)) return;
            Status emitted = job_.emit(index);
            if (emitted) {
                std::lock_guard lock(mutex_);
                return fail(std::move(emitted));
            }
            next_to_write_.store(index + 1);
            if ((index + 1) % step == 0) wake_room_waiters();
            // The next block now drains as it goes: its worker may be
            // waiting on the budget of the others.
            if (piece_waiters_.load() > 0 && index + 1 < block_count_) {
                { std::lock_guard lock(mutex_); mark_slot(index + 1); }
                wake_marked();
            }
        }
    }

    BlockJob& job_;
    const std::size_t block_count_;
    const std::size_t window_;
    const std::size_t held_budget_;
    const std::size_t head_budget_;
    Failure out_of_memory_;

    std::mutex mutex_;
    std::condition_variable block_done_;    // the emitting thread waits here, alone
    std::condition_variable window_moved_;  // workers wait for room
    std::condition_variable budget_freed_;  // workers between blocks wait for the pieces held to fall
    std::unique_ptr<std::condition_variable[]> slot_moved_;  // per slot: its worker waits for its pieces to go out
    std::unique_ptr<std::atomic<unsigned char>[]> done_;  // per block
    std::atomic<std::size_t> next_to_claim_{0};
    std::atomic<std::size_t> next_to_write_{0};
    std::atomic<int> room_waiters_{0};
    std::atomic<int> piece_waiters_{0};
    std::atomic<bool> writer_waiting_{false};
    int budget_waiters_ = 0;            // with the lock
    std::size_t room_announced_ = 0;    // next_to_write_ when room waiters were last told; emitting thread only
    std::vector<std::condition_variable*> to_wake_;  // marked under the lock, woken after; emitting thread only
    std::vector<Slot> slots_;           // block k's pieces in slot k % window; with the lock
    std::vector<std::string> spares_;   // emitted pieces' buffers; with the lock
    std::size_t spare_bytes_ = 0;       // their capacity; with the lock
    std::size_t held_bytes_ = 0;        // with the lock
    bool stopping_ = false;             // with the lock
    std::atomic<bool> stopping_flag_{false};  // stopping_, for a look without the lock
    Status failure_;
};

Status BlockTurn::pass_on(std::string& piece) {
    if (run_ != nullptr) return run_->pass_on(index_, piece, false);
    Status emitted = job_->emit_piece(piece);
    piece.clear();
    return emitted;
}

Status BlockTurn::pass_on_last(std::string& piece) {
    if (run_ != nullptr) return run_->pass_on(index_, piece, true);
    Status emitted = job_->emit_piece(piece);
    piece.clear();
    return emitted;
}

Status run_ordered_blocks(BlockJob& job, std::size_t block_count, const OrderedBlockSettings& settings,
                          Failure out_of_memory) {
    const int threads = settings.threads > 0 ? settings.threads : 0;
    const std::size_t per_thread = static_cast<std::size_t>(threads > 0 ? threads : 1);
    const std::size_t window = settings.window > 0 ? settings.window : per_thread * 4;
    const std::size_t held = settings.held_bytes > 0 ? settings.held_bytes : per_thread * kHeldBytesPerThread;
    OrderedBlockRun run(job, block_count, window, held, held / per_thread, std::move(out_of_memory));
    return run.run(threads, settings.stack_bytes);
}

}  // namespace orvandel
