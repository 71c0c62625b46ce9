#include "significance/false_discovery.h"

#include <algorithm>

namespace orvandel {

FalseDiscoveryRates::FalseDiscoveryRates(std::vector<PValueCount> counts) {
    std::sort(counts.begin(), counts.end(), [](const PValueCount& x, const PValueCount& y) { return x.p < y.p; });
    // Merged in place: equal p-values are one step of the procedure.
    std::size_t distinct = 0;
    for (const PValueCount& entry : counts) {
        if (entry.pairs == 0) continue;
        if (distinct > 0 && counts[distinct - 1].p == entry.p) {
            counts[distinct - 1].pairs += entry.pairs;
        } else {
            counts[distinct++] = entry;
        }
    }
    counts.resize(distinct);
    counts.shrink_to_fit();
    p_.resize(distinct);
    q_.resize(distinct);
    up_to_.resize(distinct);
    std::uint64_t rank = 0;
    for (std::size_t d = 0; d < distinct; ++d) {
        rank += counts[d].pairs;
        p_[d] = counts[d].p;
        up_to_[d] = rank;
    }
    std::vector<PValueCount>().swap(counts);
    tested_ = rank;
    const double m = static_cast<double>(tested_);
    double least = 1.0;
    for (std::size_t d = distinct; d-- > 0;) {
        // p / (rank / m), the order of operations of the usual
        // implementations, so that the doubles agree.
        least = std::min(least, p_[d] / (static_cast<double>(up_to_[d]) / m));
        q_[d] = least;
    }
}

double FalseDiscoveryRates::q_value(double p) const {
    const auto at = std::lower_bound(p_.begin(), p_.end(), p);
    if (at == p_.end()) return 1.0;
    return q_[static_cast<std::size_t>(at - p_.begin())];
}

std::uint64_t FalseDiscoveryRates::pairs_at_most(double q) const {
    // q-values rise with p: the pairs up to the last p-value whose q is
    // at most q.
    const auto past = std::upper_bound(q_.begin(), q_.end(), q);
    if (past == q_.begin()) return 0;
    return up_to_[static_cast<std::size_t>(past - q_.begin()) - 1];
}

}  // namespace orvandel
