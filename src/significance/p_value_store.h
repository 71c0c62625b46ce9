// The p-values a run counts, with how many pairs have each, held in
// chunks: the counting threads add to it without a join copy, it is
// sorted and merged in place, and chunks past what the merge keeps are
// freed whole. One copy of the entries at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace orvandel {

struct PValueCount {
    double p = 0;
    std::uint64_t pairs = 0;
};

class PValueStore {
public:
    // Entry k lives at chunks_[k >> chunk_bits][k & (chunk size - 1)].
    // Chunks of 2^16 entries (1 MiB), mapped on their own, so that a
    // chunk given back is memory given back; tests take smaller ones to
    // cross chunk edges with few entries.
    explicit PValueStore(int chunk_bits = 16);
    PValueStore(PValueStore&& other) noexcept;
    PValueStore& operator=(PValueStore&& other) noexcept;
    PValueStore(const PValueStore&) = delete;
    PValueStore& operator=(const PValueStore&) = delete;
    ~PValueStore();

    // Adds entries at the end. Safe from many threads at once: the space
    // is taken under a lock, the copy is made outside it.
    void append(const PValueCount* entries, std::size_t count);
    void append(const std::vector<PValueCount>& entries) { append(entries.data(), entries.size()); }

    std::size_t size() const { return size_; }
    PValueCount& operator[](std::size_t k) { return chunks_[k >> chunk_bits_][k & mask_]; }
    const PValueCount& operator[](std::size_t k) const { return chunks_[k >> chunk_bits_][k & mask_]; }
    // Keeps the first `size` entries and frees the chunks after them.
    void truncate(std::size_t size);
    // Room for `size` entries, not yet written (nor in memory until then).
    void grow_to(std::size_t size);
    int chunk_bits() const { return chunk_bits_; }
    std::size_t chunk_count() const { return chunks_.size(); }
    // Gives every chunk's memory back on up to `threads` threads, keeping
    // the entries' count and the mappings (unmapped with the store): its
    // entries must not be read or written again. Never throws.
    void give_back_all(int threads) noexcept;
    // Gives chunk c's memory back ahead of the rest; its entries must not
    // be read or written again.
    void release_chunk(std::size_t c);
    std::size_t bytes() const { return chunks_.size() * (mask_ + 1) * sizeof(PValueCount); }

    // Entries [begin, end) when they lie in one chunk, else nullptr.
    PValueCount* contiguous(std::size_t begin, std::size_t end);
    // How many entries from k on lie in k's chunk.
    std::size_t left_in_chunk(std::size_t k) const { return mask_ + 1 - (k & mask_); }

    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = PValueCount;
        using difference_type = std::ptrdiff_t;
        using pointer = PValueCount*;
        using reference = PValueCount&;

        Iterator() = default;
        Iterator(PValueStore* store, std::size_t at) : store_(store), at_(static_cast<difference_type>(at)) {}
        reference operator*() const { return (*store_)[static_cast<std::size_t>(at_)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type d) const { return *(*this + d); }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { Iterator old = *this; ++at_; return old; }
        Iterator& operator--() { --at_; return *this; }
        Iterator operator--(int) { Iterator old = *this; --at_; return old; }
        Iterator& operator+=(difference_type d) { at_ += d; return *this; }
        Iterator& operator-=(difference_type d) { at_ -= d; return *this; }
        friend Iterator operator+(Iterator i, difference_type d) { return i += d; }
        friend Iterator operator+(difference_type d, Iterator i) { return i += d; }
        friend Iterator operator-(Iterator i, difference_type d) { return i -= d; }
        friend difference_type operator-(const Iterator& x, const Iterator& y) { return x.at_ - y.at_; }
        friend bool operator==(const Iterator& x, const Iterator& y) { return x.at_ == y.at_; }
        friend bool operator!=(const Iterator& x, const Iterator& y) { return x.at_ != y.at_; }
        friend bool operator<(const Iterator& x, const Iterator& y) { return x.at_ < y.at_; }
        friend bool operator>(const Iterator& x, const Iterator& y) { return x.at_ > y.at_; }
        friend bool operator<=(const Iterator& x, const Iterator& y) { return x.at_ <= y.at_; }
        friend bool operator>=(const Iterator& x, const Iterator& y) { return x.at_ >= y.at_; }

    private:
        PValueStore* store_ = nullptr;
        difference_type at_ = 0;
    };
    Iterator at(std::size_t k) { return Iterator(this, k); }

private:
    int chunk_bits_;
    std::size_t mask_;
    std::vector<PValueCount*> chunks_;  // malloc'd, so that untouched pages stay unmapped
    std::size_t size_ = 0;
    std::unique_ptr<std::mutex> mutex_;
};

// A range of the entries once merged: its first `distinct` entries are
// its p-values, ascending, each with its pairs; the rest of the range is
// left as it was, to be overwritten.
struct MergedRange {
    std::size_t begin = 0, end = 0;
    std::size_t distinct = 0;
    std::uint64_t pairs = 0;  // of the range's p-values
};

// Sorts the entries by p on up to `threads` threads, in about the memory
// of the entries, a p outside [0, 1] taken as the nearest end (nan as 1),
// and merges equal p-values into one entry with their pairs summed,
// leaving out entries of no pairs. The merge is done per range while the
// range is in cache, so its result is the ranges that together make up
// the store, in order, each merged to its own front; no p-value lies in
// two of them.
std::vector<MergedRange> merge_equal_p_values(PValueStore& store, int threads);

}  // namespace orvandel
