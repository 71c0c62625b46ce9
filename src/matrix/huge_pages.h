// Large arrays filled once, straight after they are made (a packed table's
// sections, the rows of a text table read in one pass): asked for on
// transparent huge pages where the system offers
// them on request, so that filling 100 MB takes some fifty page faults
// instead of some 25,000, and freeing it as few unmappings.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace orvandel {

// Reserves room for `count` elements in `array`, advised onto huge pages
// when the array is empty (its room then not yet touched). The advice is
// only a hint: where huge pages are off or refused, this is an ordinary
// reserve.
template <typename Array>
void reserve_on_huge_pages(Array& array, std::size_t count) {
    const bool untouched = array.empty() && array.capacity() < count;
    array.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bytes = count * sizeof(typename Array::value_type);
    if (untouched && bytes >= 2 * kHugePage) {
        const auto start = reinterpret_cast<std::uintptr_t>(array.data());
        const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)untouched;
#endif
}

// Resizes `array` (empty) to `count` elements, on huge pages where the
// system gives them.
template <typename Array>
void resize_on_huge_pages(Array& array, std::size_t count) {
    reserve_on_huge_pages(array, count);
    array.resize(count);
}

}  // namespace orvandel
