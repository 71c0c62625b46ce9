// The scores of every pair a request visits, below any threshold too, for
// the report's histogram: one scan that writes nothing.
#pragma once

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/score_histogram.h"
#include "scoring/pair_scan.h"
#include "scoring/scoring.h"

namespace orvandel {

// The request's filters on pairs at or above a threshold (direction, top
// floors, p-values) play no part: every visited pair is counted.
Status every_pair_histogram(const ProfileMatrix& matrix, const FeatureWeights& weights, const RowWeights& row_weights,
                            const std::vector<double>& vector_entropy, const ScanRequest& request, int threads,
                            const KernelChoice& kernel, ScoreHistogram& histogram);

}  // namespace orvandel
