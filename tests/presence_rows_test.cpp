// The counts of ones per feature that PresenceRows gives with the matrix,
// whether counted over the joined rows or piece by piece as they were
// read, against a plain count of the bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "matrix/presence_rows.h"

namespace orvandel {
namespace {

TEST(PresenceRows, FeatureOnesAreThoseOfTheRows) {
    std::mt19937_64 random(2041);
    // Rows around the eight a group takes and the 255 groups between
    // emptyings of the counters, features around a word's end, and ones
    // enough in a column to fill the counters many times over.
    const struct { std::int64_t rows, features; double density; } shapes[] = {
        {0, 5, 0.5}, {1, 1, 0.5}, {7, 64, 0.3}, {8, 65, 0.7}, {2039, 63, 0.5}, {2049, 130, 0.2}, {4100, 200, 0.97}};
    for (const auto& shape : shapes) {
        const std::int64_t words = words_for_features(shape.features);
        std::vector<std::uint64_t> bits(static_cast<std::size_t>(shape.rows * words));
        std::vector<std::int64_t> expected(static_cast<std::size_t>(shape.features), 0);
        std::bernoulli_distribution present(shape.density);
        for (std::int64_t r = 0; r < shape.rows; ++r)
            for (std::int64_t f = 0; f < shape.features; ++f)
                if (present(random)) {
                    bits[static_cast<std::size_t>(r * words + f / 64)] |= std::uint64_t{1} << (f % 64);
                    ++expected[static_cast<std::size_t>(f)];
                }
        // Whole, in pieces each counted, and in pieces some of them not.
        for (const int way : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.features) + ", way " + std::to_string(way));
            PresenceRows whole(shape.features);
            std::vector<PresenceRows> pieces;
            for (std::int64_t r = 0; r < shape.rows;) {
                PresenceRows& piece = way == 0 ? whole : pieces.emplace_back(shape.features);
                const std::int64_t end = std::min(shape.rows, r + 1 + static_cast<std::int64_t>(random() % 900));
                for (; r < end; ++r) piece.add_row("g", bits.data() + r * words);
                if (way == 1 || (way == 2 && random() % 2 == 0)) piece.count_feature_ones();
            }
            whole.append_all(pieces, 3);
            ProfileMatrix matrix;
            whole.finish(matrix, 3);
            EXPECT_EQ(matrix.present_bits, bits);
            EXPECT_EQ(matrix.feature_ones, expected);
            std::int64_t total = 0;
            for (const std::int64_t ones : expected) total += ones;
            EXPECT_EQ(matrix.total_ones, total);
        }
    }
}

}  // namespace
}  // namespace orvandel
