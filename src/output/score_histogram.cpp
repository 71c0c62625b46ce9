#include "output/score_histogram.h"

#include <algorithm>
#include <cmath>

namespace orvandel {

namespace {

// Scores past this share the last bin; no WMI comes near (it is at most
// the sum of two entropies of at most 1 bit each).
constexpr std::int64_t kLastBin = 100000;

double edge(std::int64_t bin) { return static_cast<double>(bin) / 100.0; }

}  // namespace

void ScoreHistogram::add(double score) {
    ++total_;
    if (std::isnan(score)) {
        ++not_a_number_;
        return;
    }
    if (score < 0) {
        ++negative_;
        return;
    }
    // score * 100 rounds, so the guess may be one bin off either way.
    std::int64_t bin = static_cast<std::int64_t>(std::min(std::floor(score * 100.0), static_cast<double>(kLastBin)));
    while (bin > 0 && score < edge(bin)) --bin;
    while (bin < kLastBin && score >= edge(bin + 1)) ++bin;
    if (static_cast<std::size_t>(bin) >= counts_.size()) counts_.resize(static_cast<std::size_t>(bin) + 1, 0);
    ++counts_[static_cast<std::size_t>(bin)];
}

void ScoreHistogram::merge(const ScoreHistogram& other) {
    if (other.counts_.size() > counts_.size()) counts_.resize(other.counts_.size(), 0);
    for (std::size_t k = 0; k < other.counts_.size(); ++k) counts_[k] += other.counts_[k];
    negative_ += other.negative_;
    not_a_number_ += other.not_a_number_;
    total_ += other.total_;
}

}  // namespace orvandel
