#include "significance/fisher_exact.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/math/special_functions/gamma.hpp>

namespace orvandel {

FisherKey fisher_key(const CountTable& table) {
    std::int64_t n11 = table.n11, n10 = table.n10, n01 = table.n01, n00 = table.n00;
    const std::int64_t total = n11 + n10 + n01 + n00;
    // Each flip of a gene's states, and the swap of the genes, keeps the
    // p-value: bring both margins to at most half, the smaller first.
    if (2 * (n11 + n10) > total) {
        std::swap(n11, n01);
        std::swap(n10, n00);
    }
    if (2 * (n11 + n01) > total) {
        std::swap(n11, n10);
        std::swap(n01, n00);
    }
    if (n11 + n10 > n11 + n01) std::swap(n10, n01);
    FisherKey key{total, n11 + n10, n11 + n01, n11};
    // A margin of exactly half can still flip (when the first is, so is
    // the second); take the smaller count.
    if (2 * key.second_ones == total) key.both = std::min(key.both, key.first_ones - key.both);
    return key;
}

LogFactorials::LogFactorials(std::int64_t largest) : values_(static_cast<std::size_t>(std::max<std::int64_t>(largest, 0) + 1)) {
    for (std::size_t k = 0; k < values_.size(); ++k) values_[k] = boost::math::lgamma(static_cast<double>(k) + 1.0);
}

namespace {

// The hypergeometric law of one pair of margins: the 1/1 count k runs over
// [0, first] (the margins are at most half, so the lower end is 0).
class MarginLaw {
public:
    MarginLaw(const FisherKey& key, const LogFactorials& logs)
        : logs_(logs), n_(key.total), r_(key.first_ones), c_(key.second_ones),
          constant_(((logs(r_) + logs(n_ - r_)) + (logs(c_) + logs(n_ - c_))) - logs(n_)) {}

    std::int64_t last() const { return r_; }
    std::int64_t mode() const { return std::min(r_, ((r_ + 1) * (c_ + 1)) / (n_ + 2)); }

    double log_probability(std::int64_t k) const {
        return constant_ - ((logs_(k) + logs_(r_ - k)) + (logs_(c_ - k) + logs_(n_ - r_ - c_ + k)));
    }
    // P(k - 1) / P(k) and P(k + 1) / P(k).
    double down_ratio(std::int64_t k) const {
        return static_cast<double>(k) * static_cast<double>(n_ - r_ - c_ + k) /
               (static_cast<double>(r_ - k + 1) * static_cast<double>(c_ - k + 1));
    }
    double up_ratio(std::int64_t k) const {
        return static_cast<double>(r_ - k) * static_cast<double>(c_ - k) /
               (static_cast<double>(k + 1) * static_cast<double>(n_ - r_ - c_ + k + 1));
    }

private:
    const LogFactorials& logs_;
    std::int64_t n_, r_, c_;
    double constant_;
};

// Adds terms that shrink by `ratio_at(j)` per step until what is left
// cannot change the sum: the ratios themselves shrink away from the mode,
// so the rest is below term * ratio / (1 - ratio).
template <typename Step, typename Ratio>
double add_tail(double sum, double term, std::int64_t j, std::int64_t steps, Step step, Ratio ratio_at) {
    for (std::int64_t s = 0;; ++s) {
        sum += term;
        if (s == steps) return sum;
        const double ratio = ratio_at(j);
        term *= ratio;
        j = step(j);
        if (ratio < 1 && term / (1 - ratio) < sum * 1e-17) return sum + term;
    }
}

}  // namespace

double fisher_two_sided_p(const FisherKey& key, const LogFactorials& logs) {
    if (key.first_ones == 0) return 1.0;
    const MarginLaw law(key, logs);
    const std::int64_t k = key.both;
    const std::int64_t mode = law.mode();
    const double observed = law.log_probability(k);
    const double limit = observed + std::log1p(1e-7);
    if (law.log_probability(mode) <= limit) return 1.0;

    // The tables no more probable than the observed one are a run at each
    // end of the support: [0, left] and [right, last]. The law rises to
    // the mode and falls after it.
    const auto at_most = [&](std::int64_t j) { return law.log_probability(j) <= limit; };
    std::int64_t left = -1;
    if (at_most(0)) {
        std::int64_t low = 0, high = mode - 1;  // at_most(low) holds, at_most(mode) does not
        if (k < mode) low = k;
        while (low < high) {
            const std::int64_t middle = low + (high - low + 1) / 2;
            if (at_most(middle)) low = middle; else high = middle - 1;
        }
        left = low;
    }
    std::int64_t right = law.last() + 1;
    if (at_most(law.last())) {
        std::int64_t low = mode + 1, high = law.last();  // at_most(high) holds
        if (k > mode) high = k;
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            if (at_most(middle)) high = middle; else low = middle + 1;
        }
        right = low;
    }

    // Terms relative to the observed table, each at most 1 + 1e-7.
    double sum = 0;
    if (left >= 0)
        sum = add_tail(sum, std::exp(law.log_probability(left) - observed), left, left,
                       [](std::int64_t j) { return j - 1; }, [&](std::int64_t j) { return law.down_ratio(j); });
    if (right <= law.last())
        sum = add_tail(sum, std::exp(law.log_probability(right) - observed), right, law.last() - right,
                       [](std::int64_t j) { return j + 1; }, [&](std::int64_t j) { return law.up_ratio(j); });
    return std::min(1.0, std::exp(observed + std::log(sum)));
}

double fisher_table_probability(const FisherKey& key, const LogFactorials& logs) {
    if (key.first_ones == 0) return 1.0;
    return std::exp(MarginLaw(key, logs).log_probability(key.both));
}

MarginPValues::MarginPValues(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones,
                             const LogFactorials& logs) {
    assign(total, first_ones, second_ones, logs);
}

void MarginPValues::assign(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones,
                           const LogFactorials& logs) {
    assign(total, first_ones, second_ones, 0, first_ones, logs);
}

namespace {

// The probabilities beyond count j (below it when `down`, else above it)
// relative to that of j, summed until what is left is below rounding:
// the ratios shrink away from the mode, so after a term the rest is below
// term * ratio / (1 - ratio).
template <typename Ratio>
double tail_beyond(std::int64_t j, std::int64_t steps, Ratio ratio_at, int direction) {
    double sum = 0, term = 1;
    for (std::int64_t s = 0; s < steps; ++s, j += direction) {
        const double ratio = ratio_at(j);
        term *= ratio;
        sum += term;
        if (ratio < 1 && term * ratio / (1 - ratio) < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

void MarginPValues::assign(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones,
                           std::int64_t least_both, std::int64_t most_both, const LogFactorials& logs) {
    const FisherKey key{total, first_ones, second_ones, 0};
    const MarginLaw law(key, logs);
    const std::int64_t last = law.last();
    constant_ = last == 0;
    low_ = 0;
    mode_ = 0;
    if (constant_) return;
    const std::int64_t mode = law.mode();
    // The counts more probable than the least limit of the counts asked
    // for run from `rise` to `fall` around the mode; each boundary of
    // their p-values lies within that run or next to it.
    const double least_limit =
        std::min(law.log_probability(least_both), law.log_probability(most_both)) + std::log1p(1e-7);
    std::int64_t rise = mode, fall = mode;
    if (law.log_probability(mode) > least_limit) {
        std::int64_t low = 0, high = mode;
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            if (law.log_probability(middle) > least_limit) high = middle; else low = middle + 1;
        }
        rise = low;
        low = mode;
        high = last;
        while (low < high) {
            const std::int64_t middle = low + (high - low + 1) / 2;
            if (law.log_probability(middle) > least_limit) low = middle; else high = middle - 1;
        }
        fall = low;
    }
    low_ = std::max<std::int64_t>(0, std::min({rise - 1, least_both, mode}));
    const std::int64_t high = std::min(last, std::max({fall + 1, most_both, mode}));
    mode_ = mode - low_;
    const std::size_t size = static_cast<std::size_t>(high - low_ + 1);
    log_probability_.resize(size);
    relative_sum_.resize(size);
    for (std::size_t k = 0; k < size; ++k) log_probability_[k] = law.log_probability(low_ + static_cast<std::int64_t>(k));
    // Each sum relative to its last term stays between 1 and the count
    // of terms, so neither end of the law under- or overflows.
    const auto down = [&](std::int64_t j) { return law.down_ratio(j); };
    const auto up = [&](std::int64_t j) { return law.up_ratio(j); };
    relative_sum_[0] = 1 + tail_beyond(low_, low_, down, -1);
    for (std::int64_t k = 1; k <= mode_; ++k) relative_sum_[k] = 1 + relative_sum_[k - 1] * law.down_ratio(low_ + k);
    relative_sum_[size - 1] = 1 + tail_beyond(high, last - high, up, +1);
    for (std::int64_t k = static_cast<std::int64_t>(size) - 2; k > mode_; --k)
        relative_sum_[k] = 1 + relative_sum_[k + 1] * law.up_ratio(low_ + k);
}

double MarginPValues::p_value(std::int64_t both) const {
    std::int64_t far_side = -2;
    return p_value(both, far_side);
}

double MarginPValues::p_value(std::int64_t both, std::int64_t& far_side) const {
    if (constant_) return 1.0;
    const std::int64_t k = both - low_;
    const std::int64_t size = static_cast<std::int64_t>(log_probability_.size());
    const double observed = log_probability_[k];
    const double limit = observed + std::log1p(1e-7);
    if (log_probability_[mode_] <= limit) return 1.0;
    const auto begin = log_probability_.begin();
    const auto end = log_probability_.end();
    // Rising up to the mode: the last count at most the limit. None held
    // means none at all: the counts held reach down to one at most the
    // limit, or to 0. Falling after it: the first count at most the
    // limit. On the observed count's own side that is the count itself
    // but for a tie, so only a tie is searched for; on the far side, the
    // boundary of the count asked before, or next to it, when it is one.
    const auto above = [&](double lp) { return lp > limit; };
    const auto near_hint = [&](std::int64_t lowest, std::int64_t highest, auto is_boundary) {
        for (const std::int64_t at : {far_side, far_side - 1, far_side + 1})
            if (at >= lowest && at <= highest && is_boundary(at)) return at;
        return std::int64_t{-2};
    };
    std::int64_t left = 0, right = 0;
    if (k < mode_) {
        left = k + 1 == mode_ || above(log_probability_[k + 1])
                   ? k
                   : (std::upper_bound(begin + k + 1, begin + mode_, limit) - begin) - 1;
        right = near_hint(mode_ + 1, size, [&](std::int64_t r) {
            return above(log_probability_[r - 1]) && (r == size || !above(log_probability_[r]));
        });
        if (right == -2) right = std::partition_point(begin + mode_ + 1, end, above) - begin;
        far_side = right;
    } else {
        left = near_hint(-1, mode_ - 1, [&](std::int64_t l) {
            return (l == -1 || !above(log_probability_[l])) && above(log_probability_[l + 1]);
        });
        if (left == -2) left = (std::upper_bound(begin, begin + mode_, limit) - begin) - 1;
        far_side = left;
        right = above(log_probability_[k - 1]) || k - 1 == mode_
                    ? k
                    : std::partition_point(begin + mode_ + 1, begin + k, above) - begin;
    }
    // exp(0) is 1: the observed count's own term needs none.
    const auto relative = [&](std::int64_t j) { return j == k ? 1.0 : std::exp(log_probability_[j] - observed); };
    double sum = 0;
    if (left >= 0) sum += relative(left) * relative_sum_[left];
    if (right < size) sum += relative(right) * relative_sum_[right];
    // In log space only where the observed table's probability is near
    // the end of the normal doubles: there no p-value may underflow
    // before the smallest double.
    return std::min(1.0, observed > -700 ? std::exp(observed) * sum : std::exp(observed + std::log(sum)));
}

}  // namespace orvandel
