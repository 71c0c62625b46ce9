// Pairs kept in memory, for callers that go on computing with them (the
// Python module): no text in between, every score the exact double.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

// The part of a record that is kept.
struct KeptPair {
    std::int64_t row_a;
    std::int64_t row_b;
    double wmi;
};

// Emitting is one copy of each piece, so that the scan's emitting thread
// keeps up with its workers; the pairs become columns afterwards, on all
// threads.
class MemorySink : public PairSink {
public:
    // Each piece holds whole KeptPairs.
    std::unique_ptr<PairEncoder> make_encoder() override;
    Status emit(std::string_view piece) override;

    std::int64_t pair_count() const { return pair_count_; }
    // Pair k in scan order goes to element k of each span, which hold
    // pair_count() elements. Frees the pieces.
    void move_to_columns(std::span<std::int64_t> row_a, std::span<std::int64_t> row_b, std::span<double> wmi,
                         int threads);

private:
    std::vector<std::string> pieces_;
    std::int64_t pair_count_ = 0;
};

}  // namespace orvandel
