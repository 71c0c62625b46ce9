#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/table_stream.h"
#include "matrix/worker_pool.h"

using namespace orvandel;

// One pool serves many rounds of work of every size, each piece run exactly
// once, with the caller free to do other work between start and finish.
TEST(WorkerPool, RunsEveryPieceOnceRoundAfterRound) {
    for (const int threads : {1, 2, 15}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        for (int round = 0; round < 300; ++round) {
            const int count = round % 37;
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            pool.start(count, [&](int k) { ++runs[static_cast<std::size_t>(k)]; });
            volatile int meanwhile = 0;  // the caller's own work
            for (int k = 0; k < round * 10; ++k) meanwhile = meanwhile + k;
            pool.finish();
            for (int k = 0; k < count; ++k) ASSERT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << k;
        }
    }
}

TEST(WorkerPool, AFailedAllocationReachesTheCaller) {
    WorkerPool pool(4);
    EXPECT_THROW(pool.run(1000,
                          [&](int k) {
                              if (k == 3) throw std::bad_alloc();
                          }),
                 std::bad_alloc);
    // The pool is whole afterwards.
    std::atomic<int> after{0};
    pool.run(50, [&](int) { ++after; });
    EXPECT_EQ(after.load(), 50);
}

// A run of lines from next_lines stays as it was while the next one is
// read, so that the two can be worked on at once.
TEST(TableStream, AFormerRunOfLinesOutlivesTheNextRead) {
    std::string table;
    for (int line = 0; line < 200000; ++line) table += "g" + std::to_string(line) + "\t1\t0\t1\n";
    TableStream stream;
    stream.open_memory(table.data(), table.size());
    std::string_view earlier, later;
    std::string joined;
    ASSERT_TRUE(stream.next_lines(earlier, 1 << 16));
    std::string earlier_copy(earlier);
    while (stream.next_lines(later, 1 << 16)) {
        ASSERT_EQ(earlier, earlier_copy);
        joined += earlier;
        earlier = later;
        earlier_copy = earlier;
    }
    joined += earlier;
    EXPECT_EQ(joined, table);
}
