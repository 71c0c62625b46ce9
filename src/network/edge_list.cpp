/*
 * Carries a compact copy of each pair through the encoders' byte pieces into one list. An encoder
 * gathers edges beside the wrapped encoder's output and writes them out when sealed; the sink's
 * emit splits them off again and adds them to the list. The list is complete once the last piece
 * has been emitted, and finish then gives it away.
 */
#include "network/edge_list.h"

#include <cstring>

#include "scoring/pair_details.h"

namespace orvandel {

namespace {

class EdgeListEncoder final : public PairEncoder {
public:
    explicit EdgeListEncoder(std::unique_ptr<PairEncoder> inner) : inner_(std::move(inner)) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        inner_->add(records, out);
        for (const PairRecord& record : records)
            pending_.push_back(CompactEdge::make(record.row_a, record.row_b, record.wmi, record_direction(record)));
    }

    Status seal(std::string& out) override {
        // The inner seal runs first so that whatever it appends stays ahead of the edges; if it
        // fails, no edges are written and pending_ is kept.
        if (Status bad = inner_->seal(out)) return bad;
        const std::uint64_t count = pending_.size();
        if (count > 0)
            out.append(reinterpret_cast<const char*>(pending_.data()), pending_.size() * sizeof(CompactEdge));
        // Last of all, so that emit can find it without knowing how long the inner piece is: 3
        // edges add 48 + 8 = 56 bytes.
        out.append(reinterpret_cast<const char*>(&count), sizeof count);
        pending_.clear();
        return std::nullopt;
    }

private:
    std::unique_ptr<PairEncoder> inner_;
    std::vector<CompactEdge> pending_;  // added since the last seal
};

}  // namespace

PairDirection record_direction(const PairRecord& record) {
    return pair_direction({record.s00, record.s01, record.s10, record.s11});
}

void EdgeList::append(std::span<const CompactEdge> edges) {
    while (!edges.empty()) {
        if (chunks_.empty() || chunks_.back().size() == kChunk) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        std::vector<CompactEdge>& chunk = chunks_.back();
        // With 65,530 edges in the last chunk and 10 arriving, 6 fill it and the next turn puts 4
        // in a new chunk, so the reserved capacity is never exceeded.
        const std::size_t taken = std::min(kChunk - chunk.size(), edges.size());
        chunk.insert(chunk.end(), edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(taken));
        edges = edges.subspan(taken);
        size_ += static_cast<std::int64_t>(taken);
    }
}

std::unique_ptr<PairEncoder> EdgeListSink::make_encoder() {
    return std::make_unique<EdgeListEncoder>(inner_.make_encoder());
}

Status EdgeListSink::emit(std::string_view piece) {
    // Every sealed piece ends in a count; one that was never sealed is empty.
    std::uint64_t count = 0;
    if (piece.size() >= sizeof count) {
        std::memcpy(&count, piece.data() + piece.size() - sizeof count, sizeof count);
        piece.remove_suffix(sizeof count);
        if (count > 0) {
            const std::size_t edge_bytes = static_cast<std::size_t>(count) * sizeof(CompactEdge);
            // The bytes are copied rather than cast in place, as they need not be aligned for
            // CompactEdge within the piece.
            arriving_.resize(static_cast<std::size_t>(count));
            std::memcpy(arriving_.data(), piece.data() + piece.size() - edge_bytes, edge_bytes);
            piece.remove_suffix(edge_bytes);
            edges_.append(arriving_);
        }
    }
    return inner_.emit(piece);
}

Status EdgeListSink::finish() {
    if (Status bad = on_edges_(std::move(edges_))) return bad;
    return inner_.finish();
}

}  // namespace orvandel
