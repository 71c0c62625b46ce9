// A table of gene counts per genome, such as OrthoFinder's
// Orthogroups.GeneCount.tsv: tab-separated like the 0/1 table, but a cell
// is a whole number, present when it is at least `min_count` and absent
// below. A last column named Total (the row's sum) is not a genome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_stream.h"

namespace orvandel {

Status read_count_table(TableStream& stream, const std::string& display_path, std::int64_t min_count,
                        ProfileMatrix& matrix, std::vector<std::string>* genome_names = nullptr);

}  // namespace orvandel
