#include "scoring/entropy_table.h"

#include <cstdlib>

namespace orvandel {

namespace {
// 64 MiB of address space at most; calloc's zero pages cost memory only
// once a slot in them is used.
constexpr std::uint64_t kMaxSlots = std::uint64_t{1} << 23;
}

void EntropyTermTable::FreeSlots::operator()(std::uint64_t* slots) const { std::free(slots); }

EntropyTermTable::EntropyTermTable(std::uint64_t total_weight)
    : total_weight_(static_cast<double>(total_weight)) {
    if (total_weight == 0 || total_weight >= kMaxSlots) return;
    auto* slots = static_cast<std::uint64_t*>(std::calloc(total_weight + 1, sizeof(std::uint64_t)));
    owner_.reset(slots);
    slots_ = slots;
}

}  // namespace orvandel
