// A ContentHash fed with pieces of memory as they are filled, hashed in
// order either at once (one thread) or on a thread of its own behind the
// filling, so that the hash of a large read costs the reader nothing but
// the wait for its last piece.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "matrix/content_hash.h"

namespace orvandel {

class HashPipeline {
public:
    // With `behind` a thread hashes the pieces; where it cannot be
    // started, they are hashed at once. `hash` must outlive finish().
    HashPipeline(ContentHash& hash, bool behind);
    ~HashPipeline();
    HashPipeline(const HashPipeline&) = delete;
    HashPipeline& operator=(const HashPipeline&) = delete;

    // The next piece, to be hashed after those added before. Its bytes
    // must stay as they are until finish() returns.
    void add(const void* data, std::size_t size);
    // Returns once every piece added is in the hash.
    void finish();

private:
    struct Piece {
        const void* data;
        std::size_t size;
    };
    void hash_pieces();

    ContentHash& hash_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Piece> pieces_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace orvandel
