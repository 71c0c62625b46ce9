/*
 * Default counting by way of a vector, and a forwarding call for marking a record.
 */
#include "significance/pair_null.h"

namespace orvandel {

Status PairNull::collect_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                  PValueStore& store) const {
    std::vector<PValueCount> counts;
    // A failed count returns before the store is touched.
    if (Status bad = count_p_values(input, request, threads, counts)) return bad;
    store.append(counts);
    return std::nullopt;
}

bool mark_significance(const PairSignificance& significance, PairRecord& record) {
    return significance.mark(record);
}

}  // namespace orvandel
