// From the command line's options to what the scan is asked for.
#pragma once

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/run_summary.h"
#include "run/run_settings.h"
#include "scoring/pair_scan.h"

namespace orvandel {

// The pairs the settings select on this table and what their records
// carry: the first rows of the shard, the rows that take part (prevalence bounds; with --collapse the
// first row of each profile only), the listed rows of --genes (a
// representative counts as listed when any row of its profile is), the
// direction filter and the details. Reads the --genes file. --top's floors
// come from a scan of their own (score_table). With `inputs`, each file
// read here is recorded in it, as read. `table_features` are the features'
// names as the table's read gave them, for --tree FILE.
Status request_for_settings(const RunSettings& settings, const ProfileMatrix& matrix, ScanRequest& request,
                            std::vector<SummaryInput>* inputs = nullptr,
                            const std::vector<std::string>* table_features = nullptr);

// The share of features where a row's cell is exactly 1: its count of ones
// over feature_count, one division rounded to double; NaN with no feature.
double row_prevalence(const ProfileMatrix& matrix, std::int64_t row);

}  // namespace orvandel
