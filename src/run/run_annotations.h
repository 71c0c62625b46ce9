// The annotations a run joins onto its genes: the --annotations file when
// one is given, else what the table carried itself (the Annotation column
// of a roary-csv table).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"
#include "output/run_summary.h"
#include "run/run_settings.h"

namespace orvandel {

// `annotations` stays empty when there are none. Fails when the file
// cannot be used, or when a column's name is one the node table has. The
// file read goes into `inputs` when given, for the summary.
Status annotations_for_run(const RunSettings& settings, const ProfileMatrix& matrix, GeneAnnotations&& from_table,
                           std::optional<GeneAnnotations>& annotations, std::vector<SummaryInput>* inputs = nullptr);

// The report's last line with --annotations.
std::string unmatched_annotations_line(std::int64_t unmatched);

}  // namespace orvandel
