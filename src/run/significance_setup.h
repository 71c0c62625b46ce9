// The p- and q-values of a run: which null the settings ask for, and the
// count of every p-value before the scan writes a pair.
#pragma once

#include <memory>
#include <string>

#include "matrix/failure.h"
#include "output/significance_summary.h"
#include "run/run_settings.h"
#include "scoring/pair_scan.h"
#include "significance/pair_null.h"

namespace orvandel {

// Whether written pairs get the p_value and q_value columns.
bool wants_significance(const RunSettings& settings);

// --max-q's value: a number with 0 < Q <= 1.
Status parse_max_q(const std::string& text, RunSettings& settings);

// Options of significance that make no sense as given.
Status check_significance_options(const RunSettings& settings);

// The null of the run and the q-values of all its pairs.
struct RunSignificance {
    std::unique_ptr<PairNull> null;
    PairSignificance marks;
    SignificanceFacts facts;
};

// Makes the settings' null and counts the p-value of every pair that the
// request visits in the whole run (every shard's first rows), so that m is
// one run's number of pairs.
Status prepare_significance(const RunSettings& settings, int threads, const ScanInput& input,
                            const ScanRequest& request, RunSignificance& significance);

}  // namespace orvandel
