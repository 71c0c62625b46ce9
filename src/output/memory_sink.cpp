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

static_assert(std::is_trivially_copyable_v<KeptPair> && std::is_trivially_copyable_v<KeptDetails>);

class KeptPairEncoder final : public PairEncoder {
public:
    explicit KeptPairEncoder(bool details) : details_(details) {}

    void add(std::span<const PairRecord> records, std::string& out) override {
        const std::size_t size = sizeof(KeptPair) + (details_ ? sizeof(KeptDetails) : 0);
        const std::size_t start = out.size();
        out.resize(start + records.size() * size);
        char* next = out.data() + start;
        for (const PairRecord& record : records) {
            const KeptPair kept{record.row_a, record.row_b, record.wmi};
            std::memcpy(next, &kept, sizeof kept);
            if (details_) {
                const KeptDetails details{record.both, record.only_first, record.only_second, record.neither,
                                          record.direction};
                std::memcpy(next + sizeof kept, &details, sizeof details);
            }
            next += size;
        }
    }

private:
    bool details_;
};

}  // namespace

std::size_t MemorySink::record_size() const { return sizeof(KeptPair) + (details_ ? sizeof(KeptDetails) : 0); }

std::unique_ptr<PairEncoder> MemorySink::make_encoder() { return std::make_unique<KeptPairEncoder>(details_); }

Status MemorySink::emit(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    pieces_.emplace_back(piece);
    pair_count_ += static_cast<std::int64_t>(piece.size() / record_size());
    return std::nullopt;
}

void MemorySink::move_to_columns(const PairColumnSpans& columns, int threads) {
    const std::size_t size = record_size();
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
            if (!details_) continue;
            KeptDetails details;
            std::memcpy(&details, bytes + sizeof kept, sizeof details);
            columns.direction[at] = static_cast<std::int8_t>(details.direction);
            columns.both[at] = details.both;
            columns.only_first[at] = details.only_first;
            columns.only_second[at] = details.only_second;
            columns.neither[at] = details.neither;
        }
        std::string().swap(pieces_[k]);
    });
    pieces_.clear();
    pair_count_ = 0;
}

}  // namespace orvandel
