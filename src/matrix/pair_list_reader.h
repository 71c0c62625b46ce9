// A long list of presences, gene<TAB>genome a line, as pipelines write
// them. Genes become rows and genomes columns, both in the order they
// first appear; a line given twice is the same presence.
#pragma once

#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_stream.h"

namespace orvandel {

Status read_pair_list(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                      std::vector<std::string>* genome_names = nullptr);

}  // namespace orvandel
