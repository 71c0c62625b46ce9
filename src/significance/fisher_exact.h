// The two-sided Fisher exact test of a 2 x 2 table of counts.
#pragma once

#include <cstdint>
#include <vector>

namespace orvandel {

// A 2 x 2 table: first index gene a's cell, second gene b's; 1 for
// present, 0 for absent.
struct CountTable {
    std::int64_t n11 = 0, n10 = 0, n01 = 0, n00 = 0;
};

// What the test's p-value depends on: the table with its margins put in
// one order among the eight arrangements that share a p-value, so that
// equal tables give equal doubles. first_ones <= second_ones <= total / 2,
// and both counts lie in [0, first_ones].
struct FisherKey {
    std::int64_t total = 0;        // n
    std::int64_t first_ones = 0;   // the smaller margin
    std::int64_t second_ones = 0;  // the other margin
    std::int64_t both = 0;         // the 1/1 cell
};

FisherKey fisher_key(const CountTable& table);

// ln k! for k = 0 .. largest, made once for every table of up to
// `largest` features.
class LogFactorials {
public:
    explicit LogFactorials(std::int64_t largest);
    double operator()(std::int64_t k) const { return values_[static_cast<std::size_t>(k)]; }
    std::int64_t largest() const { return static_cast<std::int64_t>(values_.size()) - 1; }

private:
    std::vector<double> values_;
};

// The probability of every table no more probable than the key's, under
// the hypergeometric law of its margins, "no more probable" with the
// relative tolerance of 1e-7 that the usual implementations allow for
// ties. Summed in log space, so a p-value is 0 only below the smallest
// positive double. key.total must not exceed logs.largest().
double fisher_two_sided_p(const FisherKey& key, const LogFactorials& logs);

// The probability of the key's own table, a lower bound of its p-value,
// at a fraction of the cost.
double fisher_table_probability(const FisherKey& key, const LogFactorials& logs);

inline double fisher_two_sided_p(const CountTable& table, const LogFactorials& logs) {
    return fisher_two_sided_p(fisher_key(table), logs);
}

// The same test for many 1/1 counts of one pair of margins, faster than
// one at a time when there are many: the law and its running sums are
// made once, then each count costs a search. Agrees with
// fisher_two_sided_p to rounding (the sums are taken in another order),
// not to the bit. The margins are a key's: first_ones <= second_ones <=
// total / 2.
class MarginPValues {
public:
    MarginPValues() = default;
    MarginPValues(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones, const LogFactorials& logs);
    // The law of other margins, in the memory this one holds: a thread
    // that makes many laws allocates for the longest alone.
    void assign(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones, const LogFactorials& logs);
    // The law for the 1/1 counts least_both .. most_both only: it holds
    // the counts those p-values reach, not the whole support, and sums the
    // tails beyond them until what is left is below rounding.
    void assign(std::int64_t total, std::int64_t first_ones, std::int64_t second_ones, std::int64_t least_both,
                std::int64_t most_both, const LogFactorials& logs);
    // Of a count that the law was made for.
    double p_value(std::int64_t both) const;
    // The same, faster for a run of counts near each other: far_side
    // keeps where the last one's tail on the far side of the mode began,
    // to look there first. Start it at any value; the result is the same.
    double p_value(std::int64_t both, std::int64_t& far_side) const;

private:
    bool constant_ = false;   // one table only: every p-value is 1
    std::int64_t low_ = 0;    // the first 1/1 count held
    std::int64_t mode_ = 0;   // relative to low_
    std::vector<double> log_probability_;  // per 1/1 count held, from low_
    // Up to the mode, the sum of the probabilities up to k over that of k;
    // from the mode, the sum from k on over that of k.
    std::vector<double> relative_sum_;
};

}  // namespace orvandel
