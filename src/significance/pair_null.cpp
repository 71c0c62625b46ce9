#include "significance/pair_null.h"

namespace orvandel {

bool mark_significance(const PairSignificance& significance, PairRecord& record) {
    return significance.mark(record);
}

}  // namespace orvandel
