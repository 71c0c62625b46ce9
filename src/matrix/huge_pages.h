// Large arrays filled once, straight after they are made (a packed table's
// sections): asked for on transparent huge pages where the system offers
// them on request, so that filling 100 MB takes some fifty page faults
// instead of some 25,000, and freeing it as few unmappings.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvandel {

// Resizes `array` (empty) to `count` elements. The advice is only a hint:
// where huge pages are off or refused, this is an ordinary resize.
template <typename Array>
void resize_on_huge_pages(Array& array, std::size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bytes = count * sizeof(typename Array::value_type);
    if (array.empty() && bytes >= 2 * kHugePage) {
        array.reserve(count);  // mapped, not yet touched
        const auto start = reinterpret_cast<std::uintptr_t>(array.data());
        const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    array.resize(count);
}

}  // namespace orvandel
