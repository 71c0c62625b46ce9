#include "significance/false_discovery.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

// A p-value's bits order like the value itself, for 0 <= p <= 1; the top
// 20 bits (sign, exponent, 8 bits of mantissa) cut [0, 1] into buckets of
// at most 1/256 of a power of two each.
constexpr int kBucketShift = 44;
std::size_t bucket_of(double p) { return static_cast<std::size_t>(std::bit_cast<std::uint64_t>(p) >> kBucketShift); }

bool p_before(const PValueCount& x, const PValueCount& y) { return x.p < y.p; }

// Sorts by p on `threads` threads: each thread's share of the entries
// counted by bucket, then copied to its place among them, then the
// buckets sorted. Takes a second copy of the entries for the while.
void sort_by_p(std::vector<PValueCount>& counts, int threads) {
    if (counts.size() < (std::size_t{1} << 16) || threads <= 1) {
        std::sort(counts.begin(), counts.end(), p_before);
        return;
    }
    const std::size_t buckets = bucket_of(1.0) + 1;
    const std::size_t shares = static_cast<std::size_t>(threads);
    const auto share_begin = [&](std::size_t t) { return counts.size() * t / shares; };
    // next[t * buckets + b]: where share t puts its next entry of bucket b.
    std::vector<std::uint64_t> next(shares * buckets, 0);
    run_pieces(threads, threads, [&](int t) {
        std::uint64_t* mine = next.data() + static_cast<std::size_t>(t) * buckets;
        for (std::size_t k = share_begin(t); k < share_begin(t + 1); ++k) ++mine[bucket_of(counts[k].p)];
    });
    std::vector<std::size_t> bucket_begin(buckets + 1, 0);
    std::uint64_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucket_begin[b] = at;
        for (std::size_t t = 0; t < shares; ++t) {
            const std::uint64_t here = next[t * buckets + b];
            next[t * buckets + b] = at;
            at += here;
        }
    }
    bucket_begin[buckets] = at;
    std::vector<PValueCount> sorted(counts.size());
    run_pieces(threads, threads, [&](int t) {
        std::uint64_t* mine = next.data() + static_cast<std::size_t>(t) * buckets;
        for (std::size_t k = share_begin(t); k < share_begin(t + 1); ++k)
            sorted[mine[bucket_of(counts[k].p)]++] = counts[k];
    });
    std::vector<std::uint64_t>().swap(next);
    std::vector<PValueCount>().swap(counts);
    // Pieces of whole buckets, about equal in entries.
    const std::size_t piece_count = shares * 8;
    std::vector<std::size_t> cuts{0};
    for (std::size_t b = 0; b < buckets; ++b)
        if (bucket_begin[b + 1] * piece_count >= sorted.size() * cuts.size()) cuts.push_back(b + 1);
    if (cuts.back() != buckets) cuts.push_back(buckets);
    run_pieces(static_cast<int>(cuts.size() - 1), threads, [&](int piece) {
        for (std::size_t b = cuts[piece]; b < cuts[piece + 1]; ++b)
            std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(bucket_begin[b]),
                      sorted.begin() + static_cast<std::ptrdiff_t>(bucket_begin[b + 1]), p_before);
    });
    counts = std::move(sorted);
}

}  // namespace

FalseDiscoveryRates::FalseDiscoveryRates(std::vector<PValueCount> counts, int threads) {
    // Anything outside [0, 1] (never from a test) sorts as its nearest end.
    for (PValueCount& entry : counts) entry.p = std::isnan(entry.p) ? 1.0 : std::clamp(entry.p, 0.0, 1.0);
    sort_by_p(counts, threads);
    // Merged in place: equal p-values are one step of the procedure. Each
    // entry's count becomes the number of p-values up to it.
    std::size_t distinct = 0;
    std::uint64_t rank = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const PValueCount entry = counts[k];
        if (entry.pairs == 0) continue;
        rank += entry.pairs;
        if (distinct > 0 && counts[distinct - 1].p == entry.p) {
            counts[distinct - 1].pairs = rank;
        } else {
            counts[distinct++] = {entry.p, rank};
        }
    }
    counts.resize(distinct);
    counts.shrink_to_fit();
    entries_ = std::move(counts);
    tested_ = rank;
    // Where each bucket's p-values begin among the entries.
    bucket_begin_.assign(bucket_of(1.0) + 2, 0);
    for (std::size_t b = 0, k = 0; b < bucket_begin_.size(); ++b) {
        while (k < distinct && bucket_of(entries_[k].p) < b) ++k;
        bucket_begin_[b] = k;
    }
    q_.resize(distinct);
    const double m = static_cast<double>(tested_);
    double least = 1.0;
    for (std::size_t d = distinct; d-- > 0;) {
        // p / (rank / m), the order of operations of the usual
        // implementations, so that the doubles agree.
        least = std::min(least, entries_[d].p / (static_cast<double>(entries_[d].pairs) / m));
        q_[d] = least;
    }
}

double FalseDiscoveryRates::q_value(double p) const {
    if (entries_.empty()) return 1.0;
    // The first entry not below p lies in p's bucket or is the first of
    // the next one, for 0 <= p <= 1 (a range a few entries long, not a
    // search of millions that misses the cache at every step); anything
    // else is looked up among all of them.
    auto low = entries_.begin(), high = entries_.end();
    if (std::bit_cast<std::uint64_t>(p) <= std::bit_cast<std::uint64_t>(1.0)) {
        low = entries_.begin() + static_cast<std::ptrdiff_t>(bucket_begin_[bucket_of(p)]);
        high = entries_.begin() + static_cast<std::ptrdiff_t>(bucket_begin_[bucket_of(p) + 1]);
    }
    std::size_t at = static_cast<std::size_t>(
        std::lower_bound(low, high, p, [](const PValueCount& e, double v) { return e.p < v; }) - entries_.begin());
    // The nearest counted value, by ratio: q changes by no more than the
    // ratio of two p-values next to each other.
    if (at == entries_.size() || (at > 0 && p / entries_[at - 1].p < entries_[at].p / p)) --at;
    return q_[at];
}

double FalseDiscoveryRates::largest_p_at_most(double q) const {
    const auto past = std::upper_bound(q_.begin(), q_.end(), q);
    if (past == q_.begin()) return 0;
    return entries_[static_cast<std::size_t>(past - q_.begin()) - 1].p;
}

std::uint64_t FalseDiscoveryRates::pairs_at_most(double q) const {
    // q-values rise with p: the pairs up to the last p-value whose q is
    // at most q.
    const auto past = std::upper_bound(q_.begin(), q_.end(), q);
    if (past == q_.begin()) return 0;
    return entries_[static_cast<std::size_t>(past - q_.begin()) - 1].pairs;
}

}  // namespace orvandel
