#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "matrix/parallel_pieces.h"

using namespace orvandel;

namespace {

// Runs `count` pieces on `threads` threads and checks that each ran once.
void expect_each_piece_once(int count, int threads) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(std::max(count, 0)));
    run_pieces(count, threads, [&](int k) { ++runs[static_cast<std::size_t>(k)]; });
    for (int k = 0; k < count; ++k) ASSERT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << "piece " << k;
}

}  // namespace

// Calls of every size one after another, their thread counts going up and
// down, so that the kept helpers serve calls that want more, fewer or none
// of them.
TEST(RunPieces, RunsEveryPieceOnceCallAfterCall) {
    for (int round = 0; round < 200; ++round) {
        for (const int threads : {1, 2, 15, 4, 0}) {
            for (const int count : {0, 1, 2, 3, 16, 1000}) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", threads " << threads << ", count " << count);
                expect_each_piece_once(count, threads);
            }
        }
    }
}

// A piece that itself runs pieces, two levels deep, on the kept helpers
// and on the caller: nothing waits for itself.
TEST(RunPieces, PiecesRunPiecesOfTheirOwn) {
    constexpr int kOuter = 8, kInner = 20, kInnermost = 5;
    std::vector<std::atomic<int>> runs(kOuter * kInner * kInnermost);
    for (const int threads : {2, 6}) {
        for (auto& r : runs) r = 0;
        run_pieces(kOuter, threads, [&](int a) {
            run_pieces(kInner, threads, [&](int b) {
                run_pieces(kInnermost, threads, [&](int c) { ++runs[static_cast<std::size_t>((a * kInner + b) * kInnermost + c)]; });
            });
        });
        for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << "threads " << threads << ", piece " << k;
    }
}

// Several threads calling at once, each with work of its own.
TEST(RunPieces, ServesSeveralCallersAtOnce) {
    constexpr int kCallers = 4, kRounds = 100;
    std::vector<std::vector<long>> sums(kCallers, std::vector<long>(kRounds, 0));
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller)
        callers.emplace_back([&, caller] {
            for (int round = 0; round < kRounds; ++round) {
                const int count = 1 + (round * 7 + caller) % 300;
                std::atomic<long> sum{0};
                run_pieces(count, 1 + (round + caller) % 8, [&](int k) { sum += k + 1; });
                sums[static_cast<std::size_t>(caller)][static_cast<std::size_t>(round)] =
                    sum.load() - static_cast<long>(count) * (count + 1) / 2;
            }
        });
    for (std::thread& caller : callers) caller.join();
    for (int caller = 0; caller < kCallers; ++caller)
        for (int round = 0; round < kRounds; ++round)
            ASSERT_EQ(sums[static_cast<std::size_t>(caller)][static_cast<std::size_t>(round)], 0) << caller << " " << round;
}

// A failed allocation in any piece, on whichever thread, at the top or in
// a nested call, reaches the caller; the calls after it run whole.
TEST(RunPieces, AFailedAllocationReachesTheCaller) {
    struct Case {
        int count, threads, failing;
        bool nested;
    };
    for (const Case c : {Case{1, 1, 0, false}, Case{1000, 1, 999, false}, Case{1000, 8, 0, false},
                         Case{1000, 8, 500, false}, Case{1000, 8, 999, false}, Case{40, 4, 37, true}}) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", threads " << c.threads << ", failing " << c.failing
                                        << (c.nested ? ", nested" : ""));
        const auto piece = [&](int k) {
            if (k == c.failing) throw std::bad_alloc();
        };
        if (c.nested) {
            EXPECT_THROW(run_pieces(4, c.threads, [&](int) { run_pieces(c.count, c.threads, piece); }), std::bad_alloc);
        } else {
            EXPECT_THROW(run_pieces(c.count, c.threads, piece), std::bad_alloc);
        }
        expect_each_piece_once(1000, 8);
    }
}

#if defined(__SANITIZE_THREAD__)
#define ORVANDEL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANDEL_UNDER_TSAN 1
#endif
#endif

// A child of fork has none of the parent's helpers, yet its calls still
// run (a library inside a Python process may be forked).
TEST(RunPieces, RunsInAChildOfFork) {
#ifdef ORVANDEL_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops a forked child of a threaded process that starts threads";
#else
    expect_each_piece_once(100, 8);  // the helpers are there
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<long> sum{0};
        run_pieces(100, 8, [&](int k) { sum += k; });
        _exit(sum.load() == 99 * 100 / 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
