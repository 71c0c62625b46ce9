// Where a pair's p-value comes from. A null gives the p-value of one
// scored pair from its record, and counts the p-values of every pair a
// request visits so that the q-values can be made before any pair is
// written; the q-values themselves (false_discovery.h) and the columns
// are shared by every null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "output/pair_sink.h"
#include "scoring/pair_scan.h"
#include "significance/false_discovery.h"

namespace orvandel {

class PairNull {
public:
    virtual ~PairNull() = default;
    // Its name in the summary, such as "fisher".
    virtual std::string name() const = 0;
    // Whether p_value reads the record's four unweighted cell counts, so
    // that the scan must fill them.
    virtual bool needs_cell_counts() const = 0;
    // The p-value of one scored pair, from the record the scan made of it.
    // Called on every scanning thread at once. The same pair must give the
    // p-value that count_p_values counted for it, to rounding: its q-value
    // is that of the nearest counted p-value.
    virtual double p_value(const PairRecord& record) const = 0;
    // The p-value when it may be at most `bound`; otherwise any value
    // above `bound`, which a null may find sooner.
    virtual double p_value_up_to(const PairRecord& record, double bound) const {
        (void)bound;
        return p_value(record);
    }
    // Every pair the request visits, all first rows whatever
    // request.first_rows says (a shard's q-values are those of the whole
    // run), as distinct p-values with their counts.
    virtual Status count_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                  std::vector<PValueCount>& counts) const = 0;
    // The same counts added to a store, which a null may fill from many
    // threads without a copy of them all; by default through the vector.
    virtual Status collect_p_values(const ScanInput& input, const ScanRequest& request, int threads,
                                    PValueStore& store) const;
};

// What the scan needs to give written pairs their p- and q-values, and
// to keep only those with q at most max_q.
struct PairSignificance {
    const PairNull* null = nullptr;
    FalseDiscoveryRates rates;
    double max_q = 1.0;  // 1 keeps every pair
    // Above this a p-value's q is above max_q: the largest counted p-value
    // whose q is at most max_q, with room for rounding. 1 or more with
    // max_q 1.
    double largest_kept_p = 2.0;

    void keep_up_to(double q) {
        max_q = q;
        largest_kept_p = q >= 1 ? 2.0 : rates.largest_p_at_most(q) * (1 + 1e-9);
    }

    // Fills the record's p and q; false when max_q drops it.
    bool mark(PairRecord& record) const {
        record.p_value = largest_kept_p > 1 ? null->p_value(record) : null->p_value_up_to(record, largest_kept_p);
        if (record.p_value > largest_kept_p) return false;
        record.q_value = rates.q_value(record.p_value);
        return record.q_value <= max_q;
    }
};

}  // namespace orvandel
