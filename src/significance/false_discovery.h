// Benjamini-Hochberg q-values from every p-value of a run, given as the
// distinct values with how many pairs have each.
#pragma once

#include <cstdint>
#include <vector>

namespace orvandel {

struct PValueCount {
    double p = 0;
    std::uint64_t pairs = 0;
};

// The step-up procedure on m p-values p_(1) <= ... <= p_(m):
//   q_(i) = min(1, min over j >= i of p_(j) / (j / m)).
// Tied p-values share the q-value of the last of them, so the procedure
// needs only the distinct values and their counts, not m entries.
class FalseDiscoveryRates {
public:
    FalseDiscoveryRates() = default;
    // Takes any order and repeats of a value; pairs of 0 count nothing.
    explicit FalseDiscoveryRates(std::vector<PValueCount> counts);

    // m: every p-value counted.
    std::uint64_t tested() const { return tested_; }
    // The q-value of a p-value that was counted. One that was not gets the
    // q-value of the next larger counted one (1 past the largest).
    double q_value(double p) const;
    // How many of the m p-values have a q-value of at most `q`.
    std::uint64_t pairs_at_most(double q) const;
    // Distinct p-values kept, for the memory the run reports.
    std::size_t distinct() const { return p_.size(); }

private:
    std::uint64_t tested_ = 0;
    std::vector<double> p_;             // distinct, ascending
    std::vector<double> q_;             // per distinct p-value, ascending
    std::vector<std::uint64_t> up_to_;  // p-values at most p_[d]
};

}  // namespace orvandel
