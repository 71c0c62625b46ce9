/*
 * Copies the best-ranked records into bounded heaps while passing the full stream on to the
 * wrapped encoder. Each encoder fills a heap of its own without locking, and the sink shares
 * ownership of it, so the records outlive the encoder. The mutex guards only the list of heaps,
 * not their contents, so merging them must wait until adding has ended.
 */
#include "report/top_pairs_sink.h"

#include <algorithm>
#include <cmath>

namespace orvandel {

namespace {

// A heap whose front is the worst kept record.
class TopPairsEncoder final : public PairEncoder {
public:
    TopPairsEncoder(std::unique_ptr<PairEncoder> inner, std::shared_ptr<std::vector<PairRecord>> kept, std::size_t keep)
        : inner_(std::move(inner)), kept_(std::move(kept)), keep_(keep) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        inner_->add(records, out);
        for (const PairRecord& record : records) {
            // NaN compares unequal to everything yet greater than nothing, which would break the
            // ordering the heap relies on. With keep_ at 0 the heap stays empty, and front() below
            // would be undefined.
            if (std::isnan(record.wmi) || keep_ == 0) continue;
            if (kept_->size() < keep_) {
                kept_->push_back(record);
                std::push_heap(kept_->begin(), kept_->end(), record_ranks_before);
            } else if (record_ranks_before(record, kept_->front())) {
                // pop_heap moves the worst record to the back, where it is overwritten. Keeping 2
                // of 0.5, 0.9, 0.7: the last beats the front, 0.5, and replaces it.
                std::pop_heap(kept_->begin(), kept_->end(), record_ranks_before);
                kept_->back() = record;
                std::push_heap(kept_->begin(), kept_->end(), record_ranks_before);
            }
        }
    }
    Status seal(std::string& out) override { return inner_->seal(out); }

private:
    std::unique_ptr<PairEncoder> inner_;
    std::shared_ptr<std::vector<PairRecord>> kept_;
    std::size_t keep_;
};

}  // namespace

bool record_ranks_before(const PairRecord& x, const PairRecord& y) {
    if (x.wmi != y.wmi) return x.wmi > y.wmi;
    return x.row_a != y.row_a ? x.row_a < y.row_a : x.row_b < y.row_b;
}

std::unique_ptr<PairEncoder> TopPairsSink::make_encoder() {
    auto kept = std::make_shared<std::vector<PairRecord>>();
    {
        std::lock_guard lock(mutex_);
        per_encoder_.push_back(kept);
    }
    return std::make_unique<TopPairsEncoder>(inner_.make_encoder(), std::move(kept), keep_);
}

std::vector<PairRecord> TopPairsSink::best() const {
    std::lock_guard lock(mutex_);
    std::vector<PairRecord> all;
    // Nothing is lost by merging: a record among the best keep_ overall is also among the best
    // keep_ of its own encoder.
    for (const auto& kept : per_encoder_) all.insert(all.end(), kept->begin(), kept->end());
    std::sort(all.begin(), all.end(), record_ranks_before);
    if (all.size() > keep_) all.resize(keep_);
    return all;
}

}  // namespace orvandel
