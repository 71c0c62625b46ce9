// p-values from the tree null (phylo/tree_null.h) for the pairs of a run.
#pragma once

#include <cstdint>
#include <vector>

#include "phylo/tree_null.h"
#include "significance/pair_null.h"

namespace orvandel {

// The pairs at or above the threshold that one scan found, kept when
// they are few so that counting their p-values needs no second scan.
struct PassingPairs {
    bool kept = false;  // false: too many to keep, scan again
    std::vector<std::int64_t> row_a, row_b;
    std::vector<double> wmi;
    std::int64_t visited = 0;  // every pair the scan visited
};

// Scores the null pairs of the strata that the pairs of the request at or
// above the threshold fall in, each from the least score of those pairs
// up: p-values are needed for them only. Keeps those pairs in `passing`
// when given and they are few. Count first, the table's own pairs too when
// the request is every pair and every row is pure; by_scan is the oracle.
// The kept pairs may come in another order than the scan's.
Status score_needed_strata(TreeNull& null, const ScanInput& input, const ScanRequest& request,
                           const std::vector<std::int32_t>& changes, int threads, KernelChoice kernel,
                           PassingPairs* passing = nullptr, NullScoring how = NullScoring::count_first);

class TreePairNull final : public PairNull {
public:
    // `null` holds the null scores its pairs need (score_needed_strata);
    // the rows' classes come from their entropies and parsimony counts.
    TreePairNull(TreeNull null, const std::vector<double>& entropy, const std::vector<std::int32_t>& changes,
                 std::string kind, PassingPairs passing = {});

    std::string name() const override { return kind_; }
    bool needs_cell_counts() const override { return false; }
    double p_value(const PairRecord& record) const override;
    // Pairs below the threshold have no null below it to be measured
    // against; they count with p 1, which can only raise the q-values.
    // Reads the kept passing pairs where there are some, for the request
    // they were found for.
    Status count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                          std::vector<PValueCount>& counts) const override;

    const TreeNull& null() const { return null_; }

private:
    TreeNull null_;
    PassingPairs passing_;
    std::vector<int> class_of_row_;
    std::string kind_;
};

}  // namespace orvandel
