// How many pairs a request visits, row by row.
#include <algorithm>

#include "scoring/pair_scan.h"

namespace orvandel {

std::vector<std::int64_t> requested_pairs_before(const ScanRequest& request, std::int64_t vector_count) {
    // Per row, how many later rows take part, and how many of those are
    // listed: a listed row pairs with the first, any other with the second.
    std::vector<std::int64_t> partners(static_cast<std::size_t>(std::max<std::int64_t>(vector_count, 0)), 0);
    std::int64_t later = 0, later_listed = 0;
    for (std::int64_t row = vector_count - 1; row >= 0; --row) {
        if (request_takes_part(request, row))
            partners[row] = request_lists(request, row) ? later : later_listed;
        if (request_takes_part(request, row)) {
            ++later;
            if (request_lists(request, row)) ++later_listed;
        }
    }
    std::vector<std::int64_t> before(partners.size() + 1, 0);
    for (std::size_t row = 0; row < partners.size(); ++row) before[row + 1] = before[row] + partners[row];
    return before;
}

std::int64_t count_requested_pairs(const ScanRequest& request, std::int64_t vector_count) {
    if (vector_count < 2) return 0;
    const std::vector<std::int64_t> before = requested_pairs_before(request, vector_count);
    const std::int64_t end = std::clamp<std::int64_t>(request.first_rows.end, 0, vector_count);
    const std::int64_t begin = std::clamp<std::int64_t>(request.first_rows.begin, 0, end);
    return before[end] - before[begin];
}

}  // namespace orvandel
