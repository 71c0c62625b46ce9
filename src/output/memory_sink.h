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

// Where the pairs go: element k of each span is the k-th pair in scan
// order. The detail spans are used only by a sink that keeps details.
struct PairColumnSpans {
    std::span<std::int64_t> row_a, row_b;
    std::span<double> wmi;
    std::span<std::int8_t> direction;  // PairDirection's value: 1, -1 or 0
    std::span<std::int64_t> both, only_first, only_second, neither;
    std::span<double> p_value, q_value;  // used only by a sink that keeps them
};

// Emitting is one copy of each piece, so that the scan's emitting thread
// keeps up with its workers; the pairs become columns afterwards, on all
// threads.
class MemorySink : public PairSink {
public:
    // With `details`, each pair also keeps its direction and cell counts;
    // with `significance`, its p- and q-values.
    explicit MemorySink(bool details, bool significance = false) : details_(details), significance_(significance) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status emit(std::string_view piece) override;

    std::int64_t pair_count() const { return pair_count_; }
    // Spans of pair_count() elements. Frees the pieces.
    void move_to_columns(const PairColumnSpans& columns, int threads);

private:
    std::size_t record_size() const;

    bool details_;
    bool significance_;
    std::vector<std::string> pieces_;
    std::int64_t pair_count_ = 0;
};

}  // namespace orvandel
