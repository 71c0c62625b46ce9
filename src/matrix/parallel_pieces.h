// Runs numbered pieces of work on up to `threads` threads, the caller's
// included. Threads that cannot be started leave their share to the
// others, so the work is always done. An allocation that fails in any
// thread ends the work: std::bad_alloc reaches the caller once every
// helper has been joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace orvandel {

template <typename Work>
void run_pieces(int count, int threads, Work&& work) {
    std::atomic<int> next{0};
    std::atomic<bool> out_of_memory{false};
    const auto take_pieces = [&] {
        try {
            for (int k = next.fetch_add(1); k < count; k = next.fetch_add(1)) work(k);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            next = count;  // the others stop after their current piece
        }
    };
    {
        std::vector<std::thread> helpers;
        // Joins the helpers on every way out of this scope.
        struct JoinAll {
            std::vector<std::thread>& threads;
            ~JoinAll() {
                for (std::thread& thread : threads) thread.join();
            }
        } join_all{helpers};
        const int wanted = std::min(threads, count) - 1;
        if (wanted > 0) helpers.reserve(static_cast<std::size_t>(wanted));
        for (int t = 0; t < wanted; ++t) {
            try {
                helpers.emplace_back(take_pieces);
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        take_pieces();
    }
    if (out_of_memory) throw std::bad_alloc();
}

}  // namespace orvandel
