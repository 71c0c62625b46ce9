// Runs numbered pieces of work on up to `threads` threads, the caller's
// included. Threads that cannot be started leave their share to the
// others, so the work is always done.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orvandel {

template <typename Work>
void run_pieces(int count, int threads, Work&& work) {
    std::atomic<int> next{0};
    const auto take_pieces = [&] {
        for (int k = next.fetch_add(1); k < count; k = next.fetch_add(1)) work(k);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads && t < count; ++t) {
        try {
            helpers.emplace_back(take_pieces);
        } catch (const std::system_error&) {
            break;
        }
    }
    take_pieces();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace orvandel
