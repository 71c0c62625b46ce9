/*
 * Passes pieces through a mutex-guarded queue to one hashing thread, or hashes them in the caller
 * when no thread runs. finish() marks the queue as closing and joins the thread, which first
 * drains what is left.
 */
#include "matrix/hash_pipeline.h"

#include <new>
#include <system_error>

namespace orvandel {

HashPipeline::HashPipeline(ContentHash& hash, bool behind) : hash_(hash) {
    if (!behind) return;
    try {
        thread_ = std::thread([this] { hash_pieces(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

HashPipeline::~HashPipeline() { finish(); }

void HashPipeline::add(const void* data, std::size_t size) {
    if (!thread_.joinable()) {
        hash_.add(data, size);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back({data, size});
    }
    ready_.notify_one();
}

void HashPipeline::finish() {
    // Makes a second call harmless, such as the destructor's after an explicit finish().
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void HashPipeline::hash_pieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return closing_ || !pieces_.empty(); });
        if (pieces_.empty()) return;  // closing, with nothing left
        const Piece piece = pieces_.front();
        pieces_.pop_front();
        // Hashing runs unlocked, so add() can queue more meanwhile; a single consumer keeps the
        // order.
        lock.unlock();
        hash_.add(piece.data, piece.size);
        lock.lock();
    }
}

}  // namespace orvandel
