// Fisher's exact test as the null of every pair: the p-value of a pair's
// unweighted 2 x 2 counts over the features where both cells are 0 or 1.
#pragma once

#include <string>
#include <vector>

#include "matrix/profile_matrix.h"
#include "significance/fisher_exact.h"
#include "significance/pair_null.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

class FisherNull final : public PairNull {
public:
    FisherNull(const ProfileMatrix& matrix, KernelChoice kernel);

    std::string name() const override { return "fisher"; }
    bool needs_cell_counts() const override { return true; }
    double p_value(const PairRecord& record) const override {
        return fisher_two_sided_p(CountTable{record.both, record.only_first, record.only_second, record.neither},
                                  logs_);
    }
    double p_value_up_to(const PairRecord& record, double bound) const override {
        const FisherKey key =
            fisher_key(CountTable{record.both, record.only_first, record.only_second, record.neither});
        const double probability = fisher_table_probability(key, logs_);
        return probability > bound ? probability : fisher_two_sided_p(key, logs_);
    }
    // Pairs of two rows of 0 and 1 only are counted by their margins and
    // 1/1 count in dense tables, one per margin and block of rows, rows of
    // one profile once, so that each distinct table is tested once per
    // block rather than once per pair; pairs with another value, or with a
    // gene list, pair by pair.
    Status count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                          std::vector<PValueCount>& counts) const override;
    Status collect_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                            PValueStore& store) const override;

private:
    LogFactorials logs_;
    KernelChoice kernel_;
};

}  // namespace orvandel
