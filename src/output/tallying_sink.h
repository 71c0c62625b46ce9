// Counts what a result sink is handed: the pairs written and the
// histogram of their scores, for the run summary. It wraps the sink that
// writes the result, so it sees exactly the written pairs when filters wrap
// it in turn. Each scanning thread's encoder counts its own records; the
// counts are added up after the scan, so they are the same for any thread
// count.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "output/pair_sink.h"
#include "output/score_histogram.h"

namespace orvandel {

class TallyingSink final : public PairSink {
public:
    explicit TallyingSink(PairSink& inner) : inner_(inner) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status start() override { return inner_.start(); }
    Status emit(std::string_view piece) override { return inner_.emit(piece); }
    Status finish() override { return inner_.finish(); }
    bool bytes_ignore_block_cuts() const override { return inner_.bytes_ignore_block_cuts(); }

    // Of every encoder made so far; call once the scan is over.
    ScoreHistogram histogram() const;

private:
    PairSink& inner_;
    mutable std::mutex mutex_;  // encoders are made on several threads at once
    std::vector<std::shared_ptr<ScoreHistogram>> per_encoder_;
};

}  // namespace orvandel
