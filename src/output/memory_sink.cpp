/*
 * Packs pairs into fixed-size binary records, holds them as byte strings and later unpacks them
 * into columns. Encoders made by the sink write the records, emit stores each finished piece in
 * the order it arrives, and move_to_columns reads the pieces back in parallel. Both ends derive
 * the layout from kept_size and the same two flags, which must therefore agree, or every record
 * after the first would be read at the wrong offset.
 */
#include "output/memory_sink.h"

#include <cstring>
#include <type_traits>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

// What a piece holds of each pair: the pair, then its details when kept.
struct KeptPair {
    std::int64_t row_a;
    std::int64_t row_b;
    double wmi;
};

struct KeptDetails {
    std::int64_t both, only_first, only_second, neither;
    PairDirection direction;
};

struct KeptSignificance {
    double p_value, q_value;
};

// Records are copied to and from raw bytes with memcpy, which is defined only for trivially
// copyable types.
static_assert(std::is_trivially_copyable_v<KeptPair> && std::is_trivially_copyable_v<KeptDetails> &&
              std::is_trivially_copyable_v<KeptSignificance>);

// A piece holds each pair as a KeptPair, then its KeptDetails when
// details are kept, then its KeptSignificance when those are.
std::size_t kept_size(bool details, bool significance) {
    return sizeof(KeptPair) + (details ? sizeof(KeptDetails) : 0) + (significance ? sizeof(KeptSignificance) : 0);
}

class KeptPairEncoder final : public PairEncoder {
public:
    KeptPairEncoder(bool details, bool significance) : details_(details), significance_(significance) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        const std::size_t size = kept_size(details_, significance_);
        const std::size_t start = out.size();
        // Grows the string once for the whole batch and then writes through a raw pointer, keeping
        // what out already held.
        out.resize(start + records.size() * size);
        char* next = out.data() + start;
        for (const PairRecord& record : records) {
            // Built as a local and copied bytewise, since a record's place in the string need not
            // be aligned for its type.
            const KeptPair kept{record.row_a, record.row_b, record.wmi};
            std::memcpy(next, &kept, sizeof kept);
            if (details_) {
                const KeptDetails details{record.both, record.only_first, record.only_second, record.neither,
                                          record.direction};
                std::memcpy(next + sizeof kept, &details, sizeof details);
            }
            if (significance_) {
                const KeptSignificance significance{record.p_value, record.q_value};
                // Placed from the record's end, so the offset holds with or without details:
                // without them a record is 24 + 16 = 40 bytes and this part starts at 24.
                std::memcpy(next + size - sizeof significance, &significance, sizeof significance);
            }
            next += size;
        }
    }

private:
    bool details_;
    bool significance_;
};

}  // namespace

std::size_t MemorySink::record_size() const { return kept_size(details_, significance_); }

std::unique_ptr<PairEncoder> MemorySink::make_encoder() {
    return std::make_unique<KeptPairEncoder>(details_, significance_);
}

Status MemorySink::emit(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    pieces_.emplace_back(piece);
    // Exact only because a piece holds whole records; a partial one would be dropped from the
    // count.
    pair_count_ += static_cast<std::int64_t>(piece.size() / record_size());
    return std::nullopt;
}

void MemorySink::move_to_columns(const PairColumnSpans& columns, int threads) {
    const std::size_t size = record_size();
    // Running totals give each piece its own range of columns: pieces of 3, 5 and 2 pairs give 0,
    // 3, 8, 10, so the second fills elements 3 to 7. The ranges do not overlap, so the pieces can
    // be unpacked at once without a lock.
    std::vector<std::int64_t> first(pieces_.size() + 1, 0);
    for (std::size_t k = 0; k < pieces_.size(); ++k)
        first[k + 1] = first[k] + static_cast<std::int64_t>(pieces_[k].size() / size);
    run_pieces(static_cast<int>(pieces_.size()), threads, [&](int k) {
        const char* bytes = pieces_[k].data();
        for (std::int64_t at = first[k]; at < first[k + 1]; ++at, bytes += size) {
            KeptPair kept;
            std::memcpy(&kept, bytes, sizeof kept);
            columns.row_a[at] = kept.row_a;
            columns.row_b[at] = kept.row_b;
            columns.wmi[at] = kept.wmi;
            if (significance_) {
                KeptSignificance significance;
                std::memcpy(&significance, bytes + size - sizeof significance, sizeof significance);
                columns.p_value[at] = significance.p_value;
                columns.q_value[at] = significance.q_value;
            }
            // Must come after the significance step, which does not depend on details; the loop
            // header still advances to the next record.
            if (!details_) continue;
            KeptDetails details;
            std::memcpy(&details, bytes + sizeof kept, sizeof details);
            columns.direction[at] = static_cast<std::int8_t>(details.direction);
            columns.both[at] = details.both;
            columns.only_first[at] = details.only_first;
            columns.only_second[at] = details.only_second;
            columns.neither[at] = details.neither;
        }
        // Swapping with an empty string releases the buffer, which clear() need not do, so memory
        // falls as pieces are unpacked.
        std::string().swap(pieces_[k]);
    });
    pieces_.clear();
    // The count is gone after this, so the caller must size its spans from pair_count() before the
    // call.
    pair_count_ = 0;
}

}  // namespace orvandel
