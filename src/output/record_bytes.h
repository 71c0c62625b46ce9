// Pair records passed through a sink as their own bytes, for consumers
// that keep the records rather than text. A piece is a whole number of
// records, copied as they lie in memory (same process, same layout).
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/pair_sink.h"

namespace orvandel {

class RecordBytesEncoder final : public PairEncoder {
public:
    void add(std::span<const PairRecord> batch, std::string& out) override {
        out.append(reinterpret_cast<const char*>(batch.data()), batch.size_bytes());
    }
};

inline std::size_t records_in(std::string_view piece) { return piece.size() / sizeof(PairRecord); }

// Appends the records of a piece a RecordBytesEncoder made. May throw
// std::bad_alloc.
inline void append_records(std::string_view piece, std::vector<PairRecord>& records) {
    const std::size_t count = records_in(piece);
    if (count == 0) return;
    const std::size_t old_size = records.size();
    records.resize(old_size + count);
    std::memcpy(static_cast<void*>(records.data() + old_size), piece.data(), count * sizeof(PairRecord));
}

}  // namespace orvandel
