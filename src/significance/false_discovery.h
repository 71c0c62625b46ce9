// Benjamini-Hochberg q-values from every p-value of a run, given as the
// distinct values with how many pairs have each.
#pragma once

#include <cstdint>
#include <vector>

#include "significance/p_value_store.h"

namespace orvandel {

// The step-up procedure on m p-values p_(1) <= ... <= p_(m):
//   q_(i) = min(1, min over j >= i of p_(j) / (j / m)).
// Tied p-values share the q-value of the last of them, so the procedure
// needs only the distinct values and their counts, not m entries.
class FalseDiscoveryRates {
public:
    FalseDiscoveryRates() = default;
    // Takes any order and repeats of a value; pairs of 0 count nothing.
    // Sorts on up to `threads` threads, in the counts' own memory. Up to
    // `own_q_up_to` entries (about one a distinct p-value) each keep their
    // q-value; beyond, one in 16 does (tests take fewer to reach that
    // path).
    explicit FalseDiscoveryRates(PValueStore counts, int threads = 1, std::size_t own_q_up_to = std::size_t{1} << 20);
    explicit FalseDiscoveryRates(std::vector<PValueCount> counts, int threads = 1);
    FalseDiscoveryRates(FalseDiscoveryRates&&) noexcept = default;
    FalseDiscoveryRates& operator=(FalseDiscoveryRates&&) noexcept = default;
    // Gives the entries' memory back on the threads they were sorted on:
    // on one, freeing 100 MiB of pages took longer than some whole runs.
    ~FalseDiscoveryRates() { entries_.give_back_all(threads_); }

    // m: every p-value counted.
    std::uint64_t tested() const { return tested_; }
    // The q-value of a p-value that was counted. One that was not gets
    // that of the nearest counted one by ratio: the same p computed
    // another way, equal to rounding, finds its own. A q-value changes by
    // no more than the ratio of the p-values it is looked up by.
    double q_value(double p) const;
    // How many of the m p-values have a q-value of at most `q`.
    std::uint64_t pairs_at_most(double q) const;
    // The largest counted p-value whose q-value is at most `q`; 0 for none.
    double largest_p_at_most(double q) const;
    // How many distinct p-values were counted.
    std::size_t distinct() const { return distinct_; }
    // Bytes held, for the memory the run needs.
    std::size_t bytes() const {
        return entries_.bytes() + q_every_.capacity() * sizeof(double) + bucket_begin_.capacity() * sizeof(std::size_t);
    }

private:
    // Every q_step_-th entry keeps its q-value; one between them is made
    // from the next kept one and the entries up to it, exactly as the
    // step-up makes it: every entry keeps its own while there are few of
    // them (a lookup is then one read); beyond, every 16th, at a 16th of
    // the memory.
    int threads_ = 1;
    std::size_t q_step_ = 1;
    double q_at(std::size_t k) const;
    double step_ratio(std::size_t k) const {
        return entries_[k].p / (static_cast<double>(entries_[k].pairs) / static_cast<double>(tested_));
    }
    // The last entry whose q-value is at most q; entries_.size() for none.
    std::size_t last_at_most(double q) const;

    std::uint64_t tested_ = 0;
    std::size_t distinct_ = 0;
    // The p-values, ascending, each with the count of p-values up to and
    // including it. A p-value may have several entries, one after
    // another, all with its own count: a tie is one step of the
    // procedure however many entries it has.
    PValueStore entries_;
    std::vector<double> q_every_;  // the q-value of entry q_step_ * k
    // Per bucket of p-values by their top bits (false_discovery.cpp), the
    // first entry of that bucket or a later one; one more at the end.
    std::vector<std::size_t> bucket_begin_;
};

}  // namespace orvandel
