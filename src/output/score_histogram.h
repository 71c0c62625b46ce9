// Counts of scores in bins 0.01 wide, for choosing a threshold.
#pragma once

#include <cstdint>
#include <vector>

namespace orvandel {

// Bin k (k >= 0) holds the scores s with edge(k) <= s < edge(k + 1), where
// edge(k) is k / 100 as a double: the number a threshold written "0.30"
// reads as. The counts from bin k up are then exactly the pairs that a
// threshold of k / 100 keeps. Scores of 1 and more (an exact 1 for two
// identical rows of entropy 1; above 1 only with values other than 0 and
// 1) get bins of their own past bin 99. Scores below 0 (rounding, or
// values other than 0 and 1) and NaN are counted apart; -0 is in bin 0.
class ScoreHistogram {
public:
    static constexpr double kBinWidth = 0.01;

    void add(double score);
    void merge(const ScoreHistogram& other);

    // Bins 0 up to the highest one with a score, and never fewer than 100
    // (scores 0 to 1).
    const std::vector<std::int64_t>& counts() const { return counts_; }
    std::int64_t negative() const { return negative_; }
    std::int64_t not_a_number() const { return not_a_number_; }
    std::int64_t total() const { return total_; }

private:
    std::vector<std::int64_t> counts_ = std::vector<std::int64_t>(100, 0);
    std::int64_t negative_ = 0;
    std::int64_t not_a_number_ = 0;
    std::int64_t total_ = 0;
};

}  // namespace orvandel
