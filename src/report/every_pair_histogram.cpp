/*
 * Runs one pair scan with a floor of minus infinity and throws its output away, keeping only the
 * histogram gathered on the way. The scan emits to a TallyingSink that wraps a DiscardingSink, so
 * the scores are tallied while no text is produced.
 */
#include "report/every_pair_histogram.h"

#include <cmath>

#include "output/tallying_sink.h"

namespace orvandel {

namespace {

class DiscardingSink final : public PairSink {
    class Encoder final : public PairEncoder {
    public:
        void add(std::span<const PairRecord>, std::string&) override {}
    };

public:
    std::unique_ptr<PairEncoder> make_encoder() override { return std::make_unique<Encoder>(); }
    Status emit(std::string_view) override { return std::nullopt; }
};

class NoProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

}  // namespace

Status every_pair_histogram(const ProfileMatrix& matrix, const FeatureWeights& weights, const RowWeights& row_weights,
                            const std::vector<double>& vector_entropy, const ScanRequest& request, int threads,
                            const KernelChoice& kernel, ScoreHistogram& histogram) {
    // Works on a copy, so the caller's request keeps its filters; the fields not reset here still
    // decide which pairs are visited.
    ScanRequest every = request;
    every.only = DirectionFilter::any;
    every.top_floor.clear();
    every.details = false;
    every.significance = nullptr;
    // At -inf every visited pair passes, NaN included.
    const ScanInput input{matrix, weights, row_weights, vector_entropy, -INFINITY};
    ScanSettings scan_settings;
    scan_settings.threads = threads;
    scan_settings.kernel = kernel;
    DiscardingSink nothing;
    TallyingSink scores(nothing);
    NoProgress quiet;
    PairTally tally;
    // A failed scan returns before the assignment below, so the caller's histogram is left as it
    // was.
    if (Status bad = scan_pairs(input, every, scores, quiet, tally, scan_settings)) return bad;
    histogram = scores.histogram();
    return std::nullopt;
}

}  // namespace orvandel
