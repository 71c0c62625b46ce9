// The written pairs of a run as a compact edge list, for what needs the
// whole network at once (components, communities, the report).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

// One written pair in 16 bytes. The two top bits of `row_b_and_direction`
// hold the direction (0 neither, 1 associated, 2 dissociated); the other
// 30 bits hold row_b. Rows are below kMaxEdgeRows.
struct CompactEdge {
    double wmi = 0;
    std::uint32_t row_a = 0;
    std::uint32_t row_b_and_direction = 0;

    std::int64_t row_b() const { return row_b_and_direction & kRowMask; }
    PairDirection direction() const {
        switch (row_b_and_direction >> 30) {
            case 1: return PairDirection::associated;
            case 2: return PairDirection::dissociated;
            default: return PairDirection::neither;
        }
    }
    static CompactEdge make(std::int64_t row_a, std::int64_t row_b, double wmi, PairDirection direction) {
        const std::uint32_t bits = direction == PairDirection::associated    ? 1u
                                   : direction == PairDirection::dissociated ? 2u
                                                                             : 0u;
        return {wmi, static_cast<std::uint32_t>(row_a), static_cast<std::uint32_t>(row_b) | (bits << 30)};
    }

    static constexpr std::uint32_t kRowMask = (std::uint32_t{1} << 30) - 1;
};
static_assert(sizeof(CompactEdge) == 16);

constexpr std::int64_t kMaxEdgeRows = std::int64_t{1} << 30;

// The edges in table order (by row_a, then row_b, as the result lines
// are), in chunks of at most kChunk edges, so that the list grows without
// copies and its memory can be given back chunk by chunk while another
// form of it is built.
class EdgeList {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << 16;

    std::int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void append(std::span<const CompactEdge> edges);
    // Calls visit(edge) for each edge in order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const auto& chunk : chunks_)
            for (const CompactEdge& edge : chunk) visit(edge);
    }
    // As for_each, freeing each chunk once visited; the list is then empty.
    template <class Visit>
    void drain(Visit&& visit) {
        for (auto& chunk : chunks_) {
            for (const CompactEdge& edge : chunk) visit(edge);
            std::vector<CompactEdge>().swap(chunk);
        }
        chunks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::vector<CompactEdge>> chunks_;
    std::int64_t size_ = 0;
};

// Passes every piece on to the sink it wraps and keeps each pair it sees
// as a CompactEdge, in scan order. Placed right outside the format's sink,
// it sees exactly the written pairs. Once the scan is over and before the
// inner sink finishes (a GraphML result writes its nodes then), it hands
// the edges to `on_edges`, whose facts the inner sink may then use.
//
// A piece travels from an encoder to emit as the inner sealed piece, then
// the piece's edges (16 bytes each), then their count (8 bytes, maybe 0): emit
// takes the edges off the end, so they arrive in scan order whatever the
// thread count, and passes the rest on.
class EdgeListSink final : public PairSink {
public:
    using EdgeConsumer = std::function<Status(EdgeList&& edges)>;
    EdgeListSink(PairSink& inner, EdgeConsumer on_edges) : inner_(inner), on_edges_(std::move(on_edges)) {}

    std::unique_ptr<PairEncoder> make_encoder() override;
    Status start() override { return inner_.start(); }
    Status emit(std::string_view piece) override;
    Status finish() override;

private:
    PairSink& inner_;
    EdgeConsumer on_edges_;
    EdgeList edges_;
    std::vector<CompactEdge> arriving_;
};

// The direction of a record from its weighted table, whether or not the
// scan was asked for details.
PairDirection record_direction(const PairRecord& record);

}  // namespace orvandel
