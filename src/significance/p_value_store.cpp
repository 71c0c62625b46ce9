#include "significance/p_value_store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

#include "matrix/parallel_pieces.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define ORVANDEL_MAPPED_CHUNKS 1
#endif

namespace orvandel {

namespace {

// A chunk of its own mapping where the system has them: malloc would keep
// a freed chunk for later, still in memory.
PValueCount* new_chunk(std::size_t bytes) {
#if defined(ORVANDEL_MAPPED_CHUNKS)
    void* chunk = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED) throw std::bad_alloc();
#else
    void* chunk = std::malloc(bytes);
    if (chunk == nullptr) throw std::bad_alloc();
#endif
    return static_cast<PValueCount*>(chunk);
}

// Faults in a chunk's pages in one call, where the system can: a chunk
// the counting threads fill would otherwise take a fault a page.
void fault_in(PValueCount* chunk, std::size_t bytes) {
#if defined(ORVANDEL_MAPPED_CHUNKS) && defined(MADV_POPULATE_WRITE)
    madvise(chunk, bytes, MADV_POPULATE_WRITE);  // only a hint: a failure leaves the faults to the writes
#else
    (void)chunk;
    (void)bytes;
#endif
}

// Gives a chunk's memory back but keeps its mapping, to be unmapped with
// the store: unmapping while other threads fault in pages of their own
// chunks makes them wait for the process's mapping lock.
bool give_back(PValueCount* chunk, std::size_t bytes) {
#if defined(ORVANDEL_MAPPED_CHUNKS)
    return madvise(chunk, bytes, MADV_DONTNEED) == 0;
#else
    (void)chunk;
    (void)bytes;
    return false;
#endif
}

void free_chunk(PValueCount* chunk, std::size_t bytes) {
    if (chunk == nullptr) return;
#if defined(ORVANDEL_MAPPED_CHUNKS)
    munmap(chunk, bytes);
#else
    (void)bytes;
    std::free(chunk);
#endif
}

}  // namespace

PValueStore::PValueStore(int chunk_bits)
    : chunk_bits_(chunk_bits), mask_((std::size_t{1} << chunk_bits) - 1), mutex_(std::make_unique<std::mutex>()) {}

PValueStore::PValueStore(PValueStore&& other) noexcept
    : chunk_bits_(other.chunk_bits_), mask_(other.mask_), chunks_(std::move(other.chunks_)), size_(other.size_),
      mutex_(std::move(other.mutex_)) {
    other.chunks_.clear();
    other.size_ = 0;
    other.mutex_ = std::make_unique<std::mutex>();
}

PValueStore& PValueStore::operator=(PValueStore&& other) noexcept {
    if (this == &other) return *this;
    truncate(0);
    chunk_bits_ = other.chunk_bits_;
    mask_ = other.mask_;
    chunks_ = std::move(other.chunks_);
    size_ = other.size_;
    std::swap(mutex_, other.mutex_);
    other.chunks_.clear();
    other.size_ = 0;
    return *this;
}

PValueStore::~PValueStore() { truncate(0); }

void PValueStore::append(const PValueCount* entries, std::size_t count) {
    if (count == 0) return;
    // The space, and the chunks it lies in, under the lock.
    std::size_t at = 0;
    std::vector<PValueCount*> chunks;
    std::size_t first_new = 0;  // in chunks: the first one this call made
    {
        std::lock_guard lock(*mutex_);
        at = size_;
        const std::size_t end = at + count;
        const std::size_t chunks_needed = ((end - 1) >> chunk_bits_) + 1;
        chunks_.reserve(chunks_needed);
        first_new = chunks_.size() - (at >> chunk_bits_);
        while (chunks_.size() < chunks_needed) chunks_.push_back(new_chunk((mask_ + 1) * sizeof(PValueCount)));
        chunks.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(at >> chunk_bits_),
                      chunks_.begin() + static_cast<std::ptrdiff_t>(chunks_needed));
        size_ = end;
    }
    // Appends fill every chunk they make: its pages faulted in at once,
    // outside the lock.
    for (std::size_t c = first_new; c < chunks.size(); ++c) fault_in(chunks[c], (mask_ + 1) * sizeof(PValueCount));
    std::size_t done = 0;
    for (PValueCount* chunk : chunks) {
        const std::size_t offset = (at + done) & mask_;
        const std::size_t here = std::min(count - done, mask_ + 1 - offset);
        std::memcpy(static_cast<void*>(chunk + offset), entries + done, here * sizeof(PValueCount));
        done += here;
    }
}

void PValueStore::truncate(std::size_t size) {
    if (size >= size_) return;
    const std::size_t chunks_kept = size == 0 ? 0 : ((size - 1) >> chunk_bits_) + 1;
    for (std::size_t c = chunks_kept; c < chunks_.size(); ++c) free_chunk(chunks_[c], (mask_ + 1) * sizeof(PValueCount));
    chunks_.resize(chunks_kept);
    chunks_.shrink_to_fit();
    size_ = size;
}

void PValueStore::grow_to(std::size_t size) {
    if (size <= size_) return;
    const std::size_t chunks_needed = ((size - 1) >> chunk_bits_) + 1;
    chunks_.reserve(chunks_needed);
    while (chunks_.size() < chunks_needed) chunks_.push_back(new_chunk((mask_ + 1) * sizeof(PValueCount)));
    size_ = size;
}

void PValueStore::release_chunk(std::size_t c) {
    if (give_back(chunks_[c], (mask_ + 1) * sizeof(PValueCount))) return;
    free_chunk(chunks_[c], (mask_ + 1) * sizeof(PValueCount));
    chunks_[c] = nullptr;
}

void PValueStore::give_back_all(int threads) noexcept {
    const std::size_t chunks = chunks_.size();
    const std::size_t bytes = (mask_ + 1) * sizeof(PValueCount);
    // Worth threads only for many chunks; each thread a run of them.
    const int shares = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), chunks / 16));
    if (shares <= 1) return;  // the store's own unmapping will do
    try {
        run_pieces(shares, shares, [&](int k) {
            const std::size_t share = static_cast<std::size_t>(k), count = static_cast<std::size_t>(shares);
            for (std::size_t c = chunks * share / count; c < chunks * (share + 1) / count; ++c)
                if (chunks_[c] != nullptr) give_back(chunks_[c], bytes);
        });
    } catch (...) {
        // No thread to spare: the unmapping gives the memory back alone.
    }
}

PValueCount* PValueStore::contiguous(std::size_t begin, std::size_t end) {
    if (begin >= end || (begin >> chunk_bits_) != ((end - 1) >> chunk_bits_)) return nullptr;
    return &(*this)[begin];
}

namespace {

// Outside [0, 1] (never from a test), the nearest end; nan as 1.
double sortable(double p) { return std::isnan(p) ? 1.0 : std::clamp(p, 0.0, 1.0); }

// A type, not a function pointer, so that the sorts inline it.
struct PBefore {
    bool operator()(const PValueCount& x, const PValueCount& y) const { return x.p < y.p; }
};

struct Range {
    std::size_t begin = 0, end = 0;
    std::size_t size() const { return end - begin; }
};

// Sorts by the bits of p, which order like p for p >= 0 (-0 as 0), a
// byte at a time from the lowest, skipping the bytes that every entry
// shares (those of a bucket's top bits, say). `spare` has room for as
// many entries.
void radix_sort(PValueCount* entries, PValueCount* spare, std::size_t count) {
    const auto key = [](const PValueCount& e) { return std::bit_cast<std::uint64_t>(e.p + 0.0); };
    std::size_t histogram[8][256] = {};
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t bits = key(entries[k]);
        for (int d = 0; d < 8; ++d) ++histogram[d][(bits >> (8 * d)) & 255];
    }
    PValueCount* from = entries;
    PValueCount* to = spare;
    for (int d = 0; d < 8; ++d) {
        std::size_t* place = histogram[d];
        if (place[(key(entries[0]) >> (8 * d)) & 255] == count) continue;
        std::size_t at = 0;
        for (int b = 0; b < 256; ++b) {
            const std::size_t here = place[b];
            place[b] = at;
            at += here;
        }
        for (std::size_t k = 0; k < count; ++k) to[place[(key(from[k]) >> (8 * d)) & 255]++] = from[k];
        std::swap(from, to);
    }
    if (from != entries) std::memcpy(static_cast<void*>(entries), from, count * sizeof(PValueCount));
}

// Merges the sorted entries [0, count) as merge_equal_p_values says;
// returns how many it keeps and their pairs. `at(k)` is entry k.
template <typename At>
std::pair<std::size_t, std::uint64_t> merge_sorted(At at, std::size_t count) {
    std::size_t distinct = 0;
    std::uint64_t pairs = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const PValueCount entry = at(k);
        if (entry.pairs == 0) continue;
        pairs += entry.pairs;
        if (distinct > 0 && at(distinct - 1).p == entry.p) at(distinct - 1).pairs += entry.pairs;
        else at(distinct++) = entry;
    }
    return {distinct, pairs};
}

// Ranges up to this many entries are sorted by radix through buffers of
// their size (the sort splits longer ones first); longer ones in place.
constexpr std::size_t kLargestRadixRange = std::size_t{1} << 17;

// Sorts a range that no p-value crosses and merges it, while it is in
// cache.
MergedRange sort_range(PValueStore& store, Range range) {
    MergedRange merged{range.begin, range.end, 0, 0};
    if (range.size() > kLargestRadixRange) {
        std::sort(store.at(range.begin), store.at(range.end), PBefore{});
        std::tie(merged.distinct, merged.pairs) =
            merge_sorted([&](std::size_t k) -> PValueCount& { return store[range.begin + k]; }, range.size());
        return merged;
    }
    thread_local std::vector<PValueCount> spare, gathered;
    spare.resize(range.size());
    PValueCount* entries = store.contiguous(range.begin, range.end);
    if (entries == nullptr) {
        gathered.resize(range.size());
        for (std::size_t k = 0; k < range.size(); ++k) gathered[k] = store[range.begin + k];
        entries = gathered.data();
    }
    if (range.size() > 1) radix_sort(entries, spare.data(), range.size());
    std::tie(merged.distinct, merged.pairs) =
        merge_sorted([entries](std::size_t k) -> PValueCount& { return entries[k]; }, range.size());
    // Only what the merge kept goes back.
    if (entries == gathered.data())
        for (std::size_t k = 0; k < merged.distinct; ++k) store[range.begin + k] = gathered[k];
    return merged;
}

// Partitions a range, the entries that meet `first` first, on up to
// `threads` threads: each block of the range partitioned on its own, then
// the entries on the wrong side of the cut swapped pairwise. Returns the
// cut.
template <typename First>
std::size_t partition_range(PValueStore& store, Range range, First first, int threads) {
    const std::size_t blocks = static_cast<std::size_t>(threads);
    if (blocks <= 1 || range.size() < (std::size_t{1} << 16)) {
        const auto begin = store.at(range.begin);
        return range.begin + static_cast<std::size_t>(std::partition(begin, store.at(range.end), first) - begin);
    }
    std::vector<std::size_t> block_begin(blocks + 1), block_cut(blocks);
    for (std::size_t b = 0; b <= blocks; ++b) block_begin[b] = range.begin + range.size() * b / blocks;
    run_pieces(static_cast<int>(blocks), threads, [&](int k) {
        const std::size_t b = static_cast<std::size_t>(k);
        const auto begin = store.at(block_begin[b]);
        block_cut[b] = block_begin[b] + static_cast<std::size_t>(std::partition(begin, store.at(block_begin[b + 1]), first) - begin);
    });
    std::size_t cut = range.begin;
    for (std::size_t b = 0; b < blocks; ++b) cut += block_cut[b] - block_begin[b];
    // Left of the cut, the entries of the blocks' second parts; right of
    // it, those of their first parts: as many of each.
    std::vector<Range> wrong_left, wrong_right;
    std::size_t wrong = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const Range left{block_cut[b], std::min(block_begin[b + 1], cut)};
        if (left.begin < left.end) {
            wrong_left.push_back(left);
            wrong += left.size();
        }
        const Range right{std::max(block_begin[b], cut), block_cut[b]};
        if (right.begin < right.end) wrong_right.push_back(right);
    }
    // The k-th entry of a list of ranges, as the range and the place in it.
    const auto locate = [](const std::vector<Range>& ranges, std::size_t k) {
        std::size_t r = 0;
        while (r < ranges.size() && k >= ranges[r].size()) k -= ranges[r++].size();
        return std::pair<std::size_t, std::size_t>{r, r < ranges.size() ? ranges[r].begin + k : 0};
    };
    run_pieces(static_cast<int>(blocks), threads, [&](int k) {
        const std::size_t share_begin = wrong * static_cast<std::size_t>(k) / blocks;
        const std::size_t share_end = wrong * (static_cast<std::size_t>(k) + 1) / blocks;
        auto [l, at_left] = locate(wrong_left, share_begin);
        auto [r, at_right] = locate(wrong_right, share_begin);
        for (std::size_t done = share_begin; done < share_end; ++done) {
            if (at_left == wrong_left[l].end) at_left = wrong_left[++l].begin;
            if (at_right == wrong_right[r].end) at_right = wrong_right[++r].begin;
            std::swap(store[at_left++], store[at_right++]);
        }
    });
    return cut;
}

// Splits a range around a pivot drawn from a sample of it, on up to
// `threads` threads: the entries below the pivot, then those equal to it
// (in their final place), then those above. The equal block is split off
// when the sample repeats the pivot or nothing lies below it, so a range
// of one value ends at once.
std::pair<Range, Range> split_range(PValueStore& store, Range range, int threads) {
    constexpr std::size_t kSample = 63;
    double sample[kSample];
    for (std::size_t k = 0; k < kSample; ++k) sample[k] = store[range.begin + range.size() * k / kSample].p;
    std::nth_element(sample, sample + kSample / 2, sample + kSample);
    const double pivot = sample[kSample / 2];
    const bool repeated = std::count(sample, sample + kSample, pivot) > 1;
    const std::size_t below = partition_range(store, range, [pivot](const PValueCount& e) { return e.p < pivot; }, threads);
    std::size_t above = below;
    if (repeated || below == range.begin)
        above = partition_range(store, Range{below, range.end}, [pivot](const PValueCount& e) { return e.p == pivot; },
                                threads);
    return {Range{range.begin, below}, Range{above, range.end}};
}

}  // namespace

std::vector<MergedRange> merge_equal_p_values(PValueStore& store, int threads) {
    const std::size_t n = store.size();
    threads = std::max(threads, 1);
    if (n < (std::size_t{1} << 16)) {
        for (std::size_t k = 0; k < n; ++k) store[k].p = sortable(store[k].p);
        return {sort_range(store, Range{0, n})};
    }
    // First into buckets by the top 16 bits of p (sign, exponent and 4
    // bits of mantissa), which order like p itself for 0 <= p (-0 as 0).
    // Each thread takes whole chunks, counts, then moves their entries to
    // a new store and frees each chunk once it is moved: the two stores
    // together hold about one copy.
    constexpr int kBucketShift = 48;
    const std::size_t buckets = (std::bit_cast<std::uint64_t>(1.0) >> kBucketShift) + 1;
    const auto bucket_of = [&](double p) {
        return std::min<std::size_t>(buckets - 1, std::bit_cast<std::uint64_t>(p + 0.0) >> kBucketShift);
    };
    const std::size_t shares = static_cast<std::size_t>(threads);
    const std::size_t chunks = store.chunk_count();
    const auto chunk_begin = [&](std::size_t t) { return chunks * t / shares; };
    const auto entries_of = [&](std::size_t c) {
        return Range{c << store.chunk_bits(), std::min(n, (c + 1) << store.chunk_bits())};
    };
    // next[t * buckets + b]: where share t puts its next entry of bucket b.
    std::vector<std::uint64_t> next(shares * buckets, 0);
    run_pieces(threads, threads, [&](int t) {
        std::uint64_t* mine = next.data() + static_cast<std::size_t>(t) * buckets;
        for (std::size_t c = chunk_begin(t); c < chunk_begin(t + 1); ++c) {
            const Range range = entries_of(c);
            PValueCount* entries = &store[range.begin];
            for (std::size_t k = 0; k < range.size(); ++k) {
                // Written only when out of range: a page read but not
                // written is not written back.
                if (!(entries[k].p >= 0.0 && entries[k].p <= 1.0)) entries[k].p = sortable(entries[k].p);
                ++mine[bucket_of(entries[k].p)];
            }
        }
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
    PValueStore sorted(store.chunk_bits());
    sorted.grow_to(n);
    run_pieces(threads, threads, [&](int t) {
        std::uint64_t* mine = next.data() + static_cast<std::size_t>(t) * buckets;
        for (std::size_t c = chunk_begin(t); c < chunk_begin(t + 1); ++c) {
            const Range range = entries_of(c);
            const PValueCount* entries = &store[range.begin];
            for (std::size_t k = 0; k < range.size(); ++k) sorted[mine[bucket_of(entries[k].p)]++] = entries[k];
            store.release_chunk(c);
        }
    });
    store = std::move(sorted);
    std::vector<std::uint64_t>().swap(next);

    // Then each bucket sorted alone, a large one split further first.
    const std::size_t leaf_size = std::min(std::max<std::size_t>(n / (shares * 8), 1 << 14), kLargestRadixRange);
    // No p-value crosses the edge of a bucket, nor of a part split off
    // around a pivot: each is merged on its own.
    std::vector<Range> splitting, leaves;
    std::vector<MergedRange> merged;
    for (std::size_t b = 0; b < buckets; ++b) {
        const Range bucket{bucket_begin[b], bucket_begin[b + 1]};
        if (bucket.size() > leaf_size) splitting.push_back(bucket);
        else if (bucket.size() > 0) leaves.push_back(bucket);
    }
    std::mutex mutex;
    while (!splitting.empty()) {
        std::vector<Range> further;
        const auto keep = [&](const std::pair<Range, Range>& parts) {
            // The entries equal to the pivot, between the parts, are one
            // entry once merged.
            MergedRange equal{parts.first.end, parts.second.begin, 0, 0};
            std::tie(equal.distinct, equal.pairs) = merge_sorted(
                [&](std::size_t k) -> PValueCount& { return store[equal.begin + k]; }, equal.end - equal.begin);
            std::lock_guard lock(mutex);
            if (equal.end > equal.begin) merged.push_back(equal);
            for (const Range part : {parts.first, parts.second})
                if (part.size() > leaf_size) further.push_back(part);
                else if (part.size() > 0) leaves.push_back(part);
        };
        // While there are few ranges, each is split on all threads in
        // turn; then each on a thread of its own.
        if (splitting.size() * 2 <= shares) {
            for (const Range range : splitting) keep(split_range(store, range, threads));
        } else {
            run_pieces(static_cast<int>(splitting.size()), threads,
                       [&](int k) { keep(split_range(store, splitting[static_cast<std::size_t>(k)], 1)); });
        }
        splitting = std::move(further);
    }
    std::sort(leaves.begin(), leaves.end(), [](const Range& x, const Range& y) { return x.size() > y.size(); });
    const std::size_t split_off = merged.size();
    merged.resize(split_off + leaves.size());
    run_pieces(static_cast<int>(leaves.size()), threads, [&](int k) {
        merged[split_off + static_cast<std::size_t>(k)] = sort_range(store, leaves[static_cast<std::size_t>(k)]);
    });
    std::sort(merged.begin(), merged.end(), [](const MergedRange& x, const MergedRange& y) { return x.begin < y.begin; });
    return merged;
}

}  // namespace orvandel
