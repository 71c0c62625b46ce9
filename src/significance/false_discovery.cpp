#include "significance/false_discovery.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

// A p-value's bits order like the value itself, for 0 <= p <= 1; the top
// 20 bits (sign, exponent, 8 bits of mantissa) cut [0, 1] into buckets of
// at most 1/256 of a power of two each.
constexpr int kBucketShift = 44;
std::size_t bucket_of(double p) { return static_cast<std::size_t>(std::bit_cast<std::uint64_t>(p) >> kBucketShift); }

// [0, n) cut into `parts` ranges of about equal size.
std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t k) { return n * k / parts; }

}  // namespace

FalseDiscoveryRates::FalseDiscoveryRates(std::vector<PValueCount> counts, int threads)
    : FalseDiscoveryRates(
          [&] {
              PValueStore store;
              store.append(counts);
              std::vector<PValueCount>().swap(counts);
              return store;
          }(),
          threads) {}

FalseDiscoveryRates::FalseDiscoveryRates(PValueStore counts, int threads, std::size_t own_q_up_to)
    : threads_(std::max(threads, 1)), entries_(std::move(counts)) {
    const std::size_t n = entries_.size();
    const std::size_t parts = n < (std::size_t{1} << 16) ? 1 : static_cast<std::size_t>(std::max(threads, 1)) * 4;
    const int part_count = static_cast<int>(parts);
    // Sorted, and equal p-values merged (one step of the procedure), by
    // ranges that each start at a new value, each to its own front.
    const std::vector<MergedRange> ranges = merge_equal_p_values(entries_, threads);
    std::vector<std::size_t> destination(ranges.size());
    std::vector<std::uint64_t> ranks_before(ranges.size());
    std::size_t distinct = 0;
    std::uint64_t rank = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        destination[k] = distinct;
        ranks_before[k] = rank;
        distinct += ranges[k].distinct;
        rank += ranges[k].pairs;
    }
    // Each entry's count becomes the number of p-values up to and
    // including it. Each range's merged front is left where it is, and
    // the rest of the range filled with copies of its last entry: a tie
    // of entries with one p-value and one rank is one step of the
    // procedure, as a single entry would be. That is one parallel pass,
    // where moving the ranges together is one pass on one thread. A
    // range with no pairs at all has no entry to copy; then the ranges
    // are moved together, in order. The ranges go to the threads in
    // parts of about equal entries.
    const bool every_range_counts =
        std::all_of(ranges.begin(), ranges.end(), [](const MergedRange& range) { return range.distinct > 0; });
    std::vector<std::size_t> first_range(parts + 1, ranges.size());
    for (std::size_t k = 0; k < parts; ++k)
        first_range[k] = static_cast<std::size_t>(
            std::lower_bound(ranges.begin(), ranges.end(), part_begin(n, parts, k),
                             [](const MergedRange& range, std::size_t at) { return range.begin < at; }) -
            ranges.begin());
    run_pieces(part_count, threads, [&](int k) {
        for (std::size_t r = first_range[static_cast<std::size_t>(k)]; r < first_range[static_cast<std::size_t>(k) + 1]; ++r) {
            const MergedRange& range = ranges[r];
            std::uint64_t up_to = ranks_before[r];
            for (std::size_t e = range.begin; e < range.begin + range.distinct; ++e) entries_[e].pairs = up_to += entries_[e].pairs;
            if (every_range_counts)
                for (std::size_t e = range.begin + range.distinct; e < range.end; ++e)
                    entries_[e] = entries_[range.begin + range.distinct - 1];
        }
    });
    if (!every_range_counts) {
        // A range's place never lies past its own start, nor past the
        // merged front of the range after it: moved in order, nothing
        // unread is overwritten.
        for (std::size_t k = 1; k < ranges.size(); ++k) {
            const MergedRange& range = ranges[k];
            if (destination[k] == range.begin) continue;
            for (std::size_t done = 0; done < range.distinct;) {
                const std::size_t from = range.begin + done, to = destination[k] + done;
                const std::size_t here =
                    std::min({range.distinct - done, entries_.left_in_chunk(from), entries_.left_in_chunk(to)});
                std::memmove(static_cast<void*>(&entries_[to]), &entries_[from], here * sizeof(PValueCount));
                done += here;
            }
        }
        entries_.truncate(distinct);
    }
    distinct_ = distinct;
    tested_ = rank;
    const std::size_t held = entries_.size();

    // In one pass over the entries, each part of them on its own:
    //  - Where each bucket's p-values begin among the entries: bucket b
    //    at the first entry of bucket b or later, set by that entry, so
    //    that each part of the entries (not of the buckets, which most
    //    p-values share few of) sets its own buckets.
    //  - q_(i) = min(1, min over j >= i of p_(j) / (rank_j / m)), with
    //    p / (rank / m) in the order of operations of the usual
    //    implementations, so that the doubles agree. The minimum over
    //    each block of q_step_ entries first (the parts are whole
    //    blocks), then the blocks' from the end.
    const std::size_t buckets = bucket_of(1.0) + 2;
    bucket_begin_.assign(buckets, held);
    q_step_ = held <= own_q_up_to ? 1 : 16;
    const std::size_t blocks = (held + q_step_ - 1) / q_step_;
    q_every_.assign(blocks, 1.0);
    run_pieces(part_count, threads, [&](int k) {
        const std::size_t first_block = part_begin(blocks, parts, k), last_block = part_begin(blocks, parts, k + 1);
        const std::size_t first = std::min(held, first_block * q_step_), last = std::min(held, last_block * q_step_);
        std::size_t b = first == 0 ? 0 : bucket_of(entries_[first - 1].p) + 1;
        for (std::size_t e = first; e < last; ++e)
            for (const std::size_t own = bucket_of(entries_[e].p); b <= own; ++b) bucket_begin_[b] = e;
        for (std::size_t block = first_block; block < last_block; ++block) {
            double least = 1.0;
            for (std::size_t e = block * q_step_; e < std::min(held, (block + 1) * q_step_); ++e)
                least = std::min(least, step_ratio(e));
            q_every_[block] = least;
        }
    });
    for (std::size_t b = blocks; b-- > 1;) q_every_[b - 1] = std::min(q_every_[b - 1], q_every_[b]);
}

double FalseDiscoveryRates::q_at(std::size_t k) const {
    if (q_step_ == 1) return q_every_[k];
    const std::size_t next_kept = k / q_step_ + 1;
    double least = next_kept < q_every_.size() ? q_every_[next_kept] : 1.0;
    for (std::size_t e = std::min(entries_.size(), next_kept * q_step_); e-- > k;) least = std::min(least, step_ratio(e));
    return least;
}

double FalseDiscoveryRates::q_value(double p) const {
    const std::size_t size = entries_.size();
    if (size == 0) return 1.0;
    // The first entry not below p lies in p's bucket or is the first of
    // the next one, for 0 <= p <= 1 (a range a few entries long, not a
    // search of millions that misses the cache at every step); anything
    // else is looked up among all of them.
    std::size_t low = 0, high = size;
    if (std::bit_cast<std::uint64_t>(p) <= std::bit_cast<std::uint64_t>(1.0)) {
        low = bucket_begin_[bucket_of(p)];
        high = bucket_begin_[bucket_of(p) + 1];
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (entries_[middle].p < p) low = middle + 1; else high = middle;
    }
    std::size_t at = low;
    // The nearest counted value, by ratio: q changes by no more than the
    // ratio of two p-values next to each other.
    if (at == size || (at > 0 && p / entries_[at - 1].p < entries_[at].p / p)) --at;
    return q_at(at);
}

std::size_t FalseDiscoveryRates::last_at_most(double q) const {
    // q-values rise with p: the last kept one at most q, then on from it.
    const auto past = std::upper_bound(q_every_.begin(), q_every_.end(), q);
    if (past == q_every_.begin()) return entries_.size();
    std::size_t last = static_cast<std::size_t>(past - q_every_.begin() - 1) * q_step_;
    while (last + 1 < entries_.size() && q_at(last + 1) <= q) ++last;
    return last;
}

double FalseDiscoveryRates::largest_p_at_most(double q) const {
    const std::size_t last = last_at_most(q);
    return last == entries_.size() ? 0 : entries_[last].p;
}

std::uint64_t FalseDiscoveryRates::pairs_at_most(double q) const {
    const std::size_t last = last_at_most(q);
    return last == entries_.size() ? 0 : entries_[last].pairs;
}

}  // namespace orvandel
