#include "scoring/entropy_table.h"

#include <cstdlib>

namespace orvandel {

namespace {
// 512 KiB at most, so that the table stays in cache: a lookup that misses
// it costs more than computing the logarithm (measured on 3000 x 1000,
// every pair written: 1.21 s computing against 1.51 s with an 8 MiB table).
constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 16;
}

void EntropyTermTable::FreeSlots::operator()(std::uint64_t* slots) const { std::free(slots); }

EntropyTermTable::EntropyTermTable(std::uint64_t total_weight)
    : total_weight_(static_cast<double>(total_weight)) {
    if (total_weight == 0 || total_weight >= kMaxSlots) return;
    auto* slots = static_cast<std::uint64_t*>(std::calloc(total_weight + 1, sizeof(std::uint64_t)));
    owner_.reset(slots);
    slots_ = slots;
    if (slots_ != nullptr) last_slot_ = static_cast<std::int64_t>(total_weight);
}

}  // namespace orvandel
