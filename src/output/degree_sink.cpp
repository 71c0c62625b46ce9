/*
 * Counts how often pairs name each row while passing them on unchanged to an inner sink. Each
 * encoder made here wraps one from that sink and adds into the one array of atomic counters that
 * DegreeSink owns, so the sink must outlive its encoders. finish copies the totals into the
 * caller's vector before the inner sink ends.
 */
#include "output/degree_sink.h"

#include <algorithm>

namespace orvandel {

namespace {

class DegreeEncoder final : public PairEncoder {
public:
    DegreeEncoder(std::unique_ptr<PairEncoder> inner, std::atomic<std::int64_t>* counts)
        : inner_(std::move(inner)), counts_(counts) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        // Records of a block mostly share their first row: one addition
        // per run of it.
        std::size_t k = 0;
        // Pairs (5,7), (5,9), (6,7) make two runs: row 5 gets 2 in one addition and row 6 gets 1,
        // while rows 7 and 9 reach 2 and 1 pair by pair.
        while (k < records.size()) {
            const std::int64_t row_a = records[k].row_a;
            std::int64_t run = 0;
            for (; k < records.size() && records[k].row_a == row_a; ++k, ++run)
                counts_[records[k].row_b].fetch_add(1, std::memory_order_relaxed);
            counts_[row_a].fetch_add(run, std::memory_order_relaxed);
        }
        inner_->add(records, out);
    }
    Status seal(std::string& out) override { return inner_->seal(out); }

private:
    std::unique_ptr<PairEncoder> inner_;
    std::atomic<std::int64_t>* counts_;
};

}  // namespace

DegreeSink::DegreeSink(PairSink& inner, std::vector<std::int64_t>& degree)
    : inner_(inner), counts_(std::make_unique<std::atomic<std::int64_t>[]>(degree.size())), degree_(degree) {
    std::fill(degree_.begin(), degree_.end(), 0);
}

std::unique_ptr<PairEncoder> DegreeSink::make_encoder() {
    return std::make_unique<DegreeEncoder>(inner_.make_encoder(), counts_.get());
}

Status DegreeSink::finish() {
    // Relaxed loads wait for nothing: the threads that encode must be joined or otherwise
    // synchronised with before this.
    for (std::size_t r = 0; r < degree_.size(); ++r) degree_[r] = counts_[r].load(std::memory_order_relaxed);
    return inner_.finish();
}

}  // namespace orvandel
