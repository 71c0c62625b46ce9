// Each gene's best partners: the first of the two scans that --top needs
// finds, for every row, the K-th best score among the pairs it would write;
// the second writes a pair that reaches the floor of either of its rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

class TopPartnersSink final : public PairSink {
public:
    TopPartnersSink(std::int64_t vector_count, std::int64_t keep);

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status emit(std::string_view piece) override;

    // Per row, the K-th best score of its pairs, counting ties, or -inf
    // when it has fewer than K: a pair of the row is among its top K
    // exactly when its score is not below the floor.
    std::vector<double> floors() const;

private:
    void offer(std::int64_t row, double wmi);

    std::int64_t keep_;
    // Per row, its best scores so far as a min-heap of at most keep_ values;
    // allocated with the row's first pair.
    std::vector<std::vector<double>> best_;
};

}  // namespace orvandel
