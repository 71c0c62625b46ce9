#include "significance/p_value_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "matrix/parallel_pieces.h"

namespace orvandel {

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
    {
        std::lock_guard lock(*mutex_);
        at = size_;
        const std::size_t end = at + count;
        const std::size_t chunks_needed = ((end - 1) >> chunk_bits_) + 1;
        chunks_.reserve(chunks_needed);
        while (chunks_.size() < chunks_needed) {
            void* chunk = std::malloc((mask_ + 1) * sizeof(PValueCount));
            if (chunk == nullptr) throw std::bad_alloc();
            chunks_.push_back(static_cast<PValueCount*>(chunk));
        }
        chunks.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(at >> chunk_bits_),
                      chunks_.begin() + static_cast<std::ptrdiff_t>(chunks_needed));
        size_ = end;
    }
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
    for (std::size_t c = chunks_kept; c < chunks_.size(); ++c) std::free(chunks_[c]);
    chunks_.resize(chunks_kept);
    chunks_.shrink_to_fit();
    size_ = size;
}

PValueCount* PValueStore::contiguous(std::size_t begin, std::size_t end) {
    if (begin >= end || (begin >> chunk_bits_) != ((end - 1) >> chunk_bits_)) return nullptr;
    return &(*this)[begin];
}

namespace {

// A type, not a function pointer, so that the sorts inline it.
struct PBefore {
    bool operator()(const PValueCount& x, const PValueCount& y) const { return x.p < y.p; }
};

struct Range {
    std::size_t begin = 0, end = 0;
    std::size_t size() const { return end - begin; }
};

void sort_range(PValueStore& store, Range range) {
    if (PValueCount* first = store.contiguous(range.begin, range.end))
        std::sort(first, first + range.size(), PBefore{});
    else
        std::sort(store.at(range.begin), store.at(range.end), PBefore{});
}

// Splits a range around a pivot drawn from a sample of it: the entries
// below the pivot, then those equal to it (in their final place), then
// those above. The equal block is split off when the sample repeats the
// pivot or nothing lies below it, so a range of one value ends at once.
std::pair<Range, Range> split_range(PValueStore& store, Range range) {
    constexpr std::size_t kSample = 31;
    double sample[kSample];
    for (std::size_t k = 0; k < kSample; ++k) sample[k] = store[range.begin + range.size() * k / kSample].p;
    std::nth_element(sample, sample + kSample / 2, sample + kSample);
    const double pivot = sample[kSample / 2];
    const bool repeated = std::count(sample, sample + kSample, pivot) > 1;
    const auto begin = store.at(range.begin), end = store.at(range.end);
    auto below_end = std::partition(begin, end, [pivot](const PValueCount& e) { return e.p < pivot; });
    auto above_begin = below_end;
    if (repeated || below_end == begin)
        above_begin = std::partition(below_end, end, [pivot](const PValueCount& e) { return e.p == pivot; });
    const std::size_t below = range.begin + static_cast<std::size_t>(below_end - begin);
    const std::size_t above = range.begin + static_cast<std::size_t>(above_begin - begin);
    return {Range{range.begin, below}, Range{above, range.end}};
}

}  // namespace

void sort_by_p(PValueStore& store, int threads) {
    const std::size_t n = store.size();
    if (n < (std::size_t{1} << 16) || threads <= 1) {
        sort_range(store, Range{0, n});
        return;
    }
    // Ranges split on all threads until each is small enough to sort
    // alone, with some to spare for the threads that finish early.
    const std::size_t leaf_size = std::max<std::size_t>(n / (static_cast<std::size_t>(threads) * 8), 1 << 14);
    std::vector<Range> splitting{Range{0, n}}, leaves;
    std::mutex mutex;
    while (!splitting.empty()) {
        std::vector<Range> next;
        run_pieces(static_cast<int>(splitting.size()), threads, [&](int k) {
            const auto [below, above] = split_range(store, splitting[static_cast<std::size_t>(k)]);
            std::lock_guard lock(mutex);
            for (const Range part : {below, above})
                if (part.size() > leaf_size) next.push_back(part);
                else if (part.size() > 1) leaves.push_back(part);
        });
        splitting = std::move(next);
    }
    std::sort(leaves.begin(), leaves.end(), [](const Range& x, const Range& y) { return x.size() > y.size(); });
    run_pieces(static_cast<int>(leaves.size()), threads,
               [&](int k) { sort_range(store, leaves[static_cast<std::size_t>(k)]); });
}

}  // namespace orvandel
