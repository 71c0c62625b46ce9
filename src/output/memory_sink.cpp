#include "output/memory_sink.h"

#include <cstring>
#include <type_traits>

namespace orvandel {

namespace {

static_assert(std::is_trivially_copyable_v<PairRecord>);

class RecordBytesEncoder final : public PairEncoder {
public:
    void add(std::span<const PairRecord> records, std::string& out) override {
        out.append(reinterpret_cast<const char*>(records.data()), records.size_bytes());
    }
};

}  // namespace

std::unique_ptr<PairEncoder> MemorySink::make_encoder() { return std::make_unique<RecordBytesEncoder>(); }

Status MemorySink::emit(std::string_view piece) {
    const std::size_t count = piece.size() / sizeof(PairRecord);
    for (std::size_t k = 0; k < count; ++k) {
        PairRecord record;
        std::memcpy(&record, piece.data() + k * sizeof record, sizeof record);
        columns_.row_a.push_back(record.row_a);
        columns_.row_b.push_back(record.row_b);
        columns_.wmi.push_back(record.wmi);
    }
    return std::nullopt;
}

}  // namespace orvandel
