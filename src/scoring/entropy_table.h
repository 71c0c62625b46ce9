// entropy_term(s / W) for integer sums s, remembered as they are first asked
// for. The remembered value is the same computation, so it is the same bits.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

#include "scoring/scoring.h"

namespace orvandel {

class EntropyTermTable {
public:
    // No table is kept when the total weight is too large for one; every
    // lookup then computes.
    explicit EntropyTermTable(std::uint64_t total_weight);

    // The term for p = s / W, and 0 when s is 0: the term_of that
    // wmi_from_sums asks for, the same bits as computing it.
    double term(std::int64_t s) const {
        if (s <= 0) return 0.0;
        if (s > last_slot_) return compute(s);
        // Threads may race to fill a slot; they all store the same bits.
        std::atomic_ref<std::uint64_t> slot(slots_[s]);
        const std::uint64_t bits = slot.load(std::memory_order_relaxed);
        if (bits != 0) return std::bit_cast<double>(bits);
        const double value = compute(s);
        slot.store(std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
        return value;
    }

private:
    double compute(std::int64_t s) const {
        return entropy_term(static_cast<double>(s) / total_weight_);
    }

    struct FreeSlots {
        void operator()(std::uint64_t* slots) const;
    };

    double total_weight_;
    // Zero bits mark an empty slot: a term is 0 only for p = 1, which is
    // then just computed again.
    std::unique_ptr<std::uint64_t[], FreeSlots> owner_;
    std::uint64_t* slots_ = nullptr;
    std::int64_t last_slot_ = -1;  // -1 when there is no table
};

}  // namespace orvandel
