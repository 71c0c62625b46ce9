// Pairs kept in memory as columns of numbers, for callers that go on
// computing with them (the Python module): no text in between, every score
// the exact double.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

// Column k of each vector is the k-th pair in scan order.
struct PairColumns {
    std::vector<std::int64_t> row_a;
    std::vector<std::int64_t> row_b;
    std::vector<double> wmi;
};

class MemorySink : public PairSink {
public:
    // Each piece holds the records' own bytes, whole records only.
    std::unique_ptr<PairEncoder> make_encoder() override;
    Status emit(std::string_view piece) override;

    PairColumns& columns() { return columns_; }

private:
    PairColumns columns_;
};

}  // namespace orvandel
