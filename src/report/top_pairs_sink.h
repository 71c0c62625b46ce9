// Keeps the K best pairs that pass through it, whole records (details and
// p-values included), on their way to another sink. Each scanning thread
// keeps its own K; they are merged once the scan is over. The ranking is a
// total order (ranks_before), so the K best are the same for any thread
// count.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

// Higher score first; equal scores in table order. NaN scores are never
// kept.
bool record_ranks_before(const PairRecord& x, const PairRecord& y);

class TopPairsSink final : public PairSink {
public:
    TopPairsSink(PairSink& inner, std::size_t keep) : inner_(inner), keep_(keep) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status start() override { return inner_.start(); }
    Status emit(std::string_view piece) override { return inner_.emit(piece); }
    Status finish() override { return inner_.finish(); }

    // The best of every encoder, best first; call once the scan is over.
    std::vector<PairRecord> best() const;

private:
    PairSink& inner_;
    std::size_t keep_;
    mutable std::mutex mutex_;  // encoders are made on several threads at once
    std::vector<std::shared_ptr<std::vector<PairRecord>>> per_encoder_;
};

}  // namespace orvandel
