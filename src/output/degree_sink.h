// Counts, for every row, the written pairs that name it, on the way to
// another sink. It sits last before the format, so it sees exactly the
// pairs that reach the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

class DegreeSink final : public PairSink {
public:
    // `degree` holds one count per row: set to 0 here, final once finish
    // has begun.
    DegreeSink(PairSink& inner, std::vector<std::int64_t>& degree);

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status start() override { return inner_.start(); }
    Status emit(std::string_view piece) override { return inner_.emit(piece); }
    // The counts are final before the inner sink finishes, so that it may
    // read them.
    Status finish() override;
    bool bytes_ignore_block_cuts() const override { return inner_.bytes_ignore_block_cuts(); }

private:
    PairSink& inner_;
    // Encoders on several threads add here; the order of the additions
    // does not change the sums.
    std::unique_ptr<std::atomic<std::int64_t>[]> counts_;
    std::vector<std::int64_t>& degree_;
};

}  // namespace orvandel
