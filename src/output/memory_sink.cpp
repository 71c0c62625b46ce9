#include "output/memory_sink.h"

#include <cstring>
#include <type_traits>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

static_assert(std::is_trivially_copyable_v<KeptPair>);

class KeptPairEncoder final : public PairEncoder {
public:
    void add(std::span<const PairRecord> records, std::string& out) override {
        const std::size_t start = out.size();
        out.resize(start + records.size() * sizeof(KeptPair));
        char* next = out.data() + start;
        for (const PairRecord& record : records) {
            const KeptPair kept{record.row_a, record.row_b, record.wmi};
            std::memcpy(next, &kept, sizeof kept);
            next += sizeof kept;
        }
    }
};

}  // namespace

std::unique_ptr<PairEncoder> MemorySink::make_encoder() { return std::make_unique<KeptPairEncoder>(); }

Status MemorySink::emit(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    pieces_.emplace_back(piece);
    pair_count_ += static_cast<std::int64_t>(piece.size() / sizeof(KeptPair));
    return std::nullopt;
}

void MemorySink::move_to_columns(std::span<std::int64_t> row_a, std::span<std::int64_t> row_b,
                                 std::span<double> wmi, int threads) {
    std::vector<std::int64_t> first(pieces_.size() + 1, 0);
    for (std::size_t k = 0; k < pieces_.size(); ++k)
        first[k + 1] = first[k] + static_cast<std::int64_t>(pieces_[k].size() / sizeof(KeptPair));
    run_pieces(static_cast<int>(pieces_.size()), threads, [&](int k) {
        const char* bytes = pieces_[k].data();
        for (std::int64_t at = first[k]; at < first[k + 1]; ++at, bytes += sizeof(KeptPair)) {
            KeptPair kept;
            std::memcpy(&kept, bytes, sizeof kept);
            row_a[at] = kept.row_a;
            row_b[at] = kept.row_b;
            wmi[at] = kept.wmi;
        }
        std::string().swap(pieces_[k]);
    });
    pieces_.clear();
    pair_count_ = 0;
}

}  // namespace orvandel
