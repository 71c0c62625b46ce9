// Gene vectors whose profiles are identical cell for cell: present, absent
// and other values alike, so that any two of them score the same with
// every other gene vector.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/profile_matrix.h"

namespace orvandel {

// Per row, the first row in table order with the same profile; a row
// whose profile is new is its own representative. So representative[r]
// <= r, and representative[representative[r]] == representative[r].
std::vector<std::int64_t> find_identical_profiles(const ProfileMatrix& matrix);

// Per row, how many rows have it as their representative (0 for a row
// that is not a representative).
std::vector<std::int64_t> count_group_members(const std::vector<std::int64_t>& representative);

}  // namespace orvandel
