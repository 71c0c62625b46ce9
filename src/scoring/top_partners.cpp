/*
 * Keeps a bounded heap of the best scores for each row. The encoder packs pair records into
 * fixed-size raw entries, and emit unpacks those bytes and offers each score to both rows of its
 * pair. Since floors reads the heaps as they stand, it gives final values only after the last
 * piece has been emitted.
 */
#include "scoring/top_partners.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace orvandel {

namespace {

// Two rows and a score per pair, as raw bytes.
struct TopEntry {
    std::int64_t row_a;
    std::int64_t row_b;
    double wmi;
};

class TopEntryEncoder final : public PairEncoder {
public:
    void add(std::span<const PairRecord> records, std::string& out) override {
        for (const PairRecord& record : records) {
            const TopEntry entry{record.row_a, record.row_b, record.wmi};
            out.append(reinterpret_cast<const char*>(&entry), sizeof entry);
        }
    }
};

}  // namespace

TopPartnersSink::TopPartnersSink(std::int64_t vector_count, std::int64_t keep)
    : keep_(keep), best_(static_cast<std::size_t>(vector_count)) {}

std::unique_ptr<PairEncoder> TopPartnersSink::make_encoder() { return std::make_unique<TopEntryEncoder>(); }

void TopPartnersSink::offer(std::int64_t row, double wmi) {
    std::vector<double>& heap = best_[row];
    if (static_cast<std::int64_t>(heap.size()) < keep_) {
        heap.push_back(wmi);
        // std::greater keeps the smallest retained score at the front, the one a newcomer must
        // beat.
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    } else if (wmi > heap.front()) {
        // With keep_ 2 and scores 0.5 and 0.9 held, 0.7 replaces 0.5 and becomes the front; a
        // score equal to the front changes nothing.
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.back() = wmi;
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
    }
}

Status TopPartnersSink::emit(std::string_view piece) {
    for (std::size_t at = 0; at + sizeof(TopEntry) <= piece.size(); at += sizeof(TopEntry)) {
        TopEntry entry;
        // A byte view promises no alignment, hence the copy.
        std::memcpy(&entry, piece.data() + at, sizeof entry);
        offer(entry.row_a, entry.wmi);
        offer(entry.row_b, entry.wmi);
    }
    return std::nullopt;
}

std::vector<double> TopPartnersSink::floors() const {
    std::vector<double> floor(best_.size(), -std::numeric_limits<double>::infinity());
    for (std::size_t row = 0; row < best_.size(); ++row)
        if (static_cast<std::int64_t>(best_[row].size()) == keep_) floor[row] = best_[row].front();
    return floor;
}

}  // namespace orvandel
