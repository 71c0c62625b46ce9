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

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace huge_page_detail {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Advises the whole huge pages within [data, data + bytes) onto huge
// pages; with `tail`, also the one the range ends in, when over half of it
// is the range's (the caller has reserved room past the end).
inline void advise(const void* data, std::size_t bytes, bool tail) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    if (tail && start + bytes - last > kHugePage / 2) last += kHugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace huge_page_detail
#endif

// Reserves room for `count` elements in `array`, advised onto huge pages
// when the array is empty (its room then not yet touched). The advice is
// only a hint: where huge pages are off or refused, this is an ordinary
// reserve.
template <typename Array>
void reserve_on_huge_pages(Array& array, std::size_t count) {
    const bool untouched = array.empty() && array.capacity() < count;
    array.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t bytes = count * sizeof(typename Array::value_type);
    if (untouched && bytes >= 2 * huge_page_detail::kHugePage) huge_page_detail::advise(array.data(), bytes, false);
#else
    (void)untouched;
#endif
}

// As reserve_on_huge_pages, for an array that will be filled whole: where
// the array's end would leave over 1 MiB of its last 2 MiB on small pages
// (each handed over apart, at some microseconds apiece), room for one
// more huge page is reserved past it so that this part is advised onto a
// huge page too. That costs at most 1 MiB more resident memory, and the
// room past the end stays unused.
template <typename Array>
void reserve_whole_on_huge_pages(Array& array, std::size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    using Element = typename Array::value_type;
    const std::size_t bytes = count * sizeof(Element);
    if (!array.empty() || array.capacity() >= count || bytes < 2 * huge_page_detail::kHugePage) {
        reserve_on_huge_pages(array, count);
        return;
    }
    array.reserve(count + huge_page_detail::kHugePage / sizeof(Element));
    huge_page_detail::advise(array.data(), bytes, true);
#else
    array.reserve(count);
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
