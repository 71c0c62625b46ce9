/*
 * Puts a counting encoder around each encoder of the inner sink. Records pass to the inner encoder
 * unchanged, and their scores go into a histogram shared with the sink, which merges them all on
 * request.
 */
#include "output/tallying_sink.h"

namespace orvandel {

namespace {

class TallyingEncoder final : public PairEncoder {
public:
    TallyingEncoder(std::unique_ptr<PairEncoder> inner, std::shared_ptr<ScoreHistogram> histogram)
        : inner_(std::move(inner)), histogram_(std::move(histogram)) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        inner_->add(records, out);
        for (const PairRecord& record : records) histogram_->add(record.wmi);
    }

    Status seal(std::string& out) override { return inner_->seal(out); }

private:
    std::unique_ptr<PairEncoder> inner_;
    std::shared_ptr<ScoreHistogram> histogram_;
};

}  // namespace

std::unique_ptr<PairEncoder> TallyingSink::make_encoder() {
    auto histogram = std::make_shared<ScoreHistogram>();
    {
        // The lock covers the list only; the inner make_encoder below runs outside it and may be
        // called concurrently.
        std::lock_guard lock(mutex_);
        per_encoder_.push_back(histogram);
    }
    return std::make_unique<TallyingEncoder>(inner_.make_encoder(), std::move(histogram));
}

ScoreHistogram TallyingSink::histogram() const {
    std::lock_guard lock(mutex_);
    ScoreHistogram sum;
    // The mutex does not guard the counts themselves, so an encoder still adding would race with
    // this merge.
    for (const auto& histogram : per_encoder_) sum.merge(*histogram);
    return sum;
}

}  // namespace orvandel
