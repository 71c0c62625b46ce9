// The table read in the layout that --format names, other than tsv: one
// pass, into the same ProfileMatrix that the equivalent 0/1 table gives.
#pragma once

#include <string>

#include "matrix/failure.h"
#include "matrix/table_loader.h"

namespace orvandel {

Status load_table_in_format(TableStream& stream, const std::string& display_path, ProfileMatrix& matrix,
                            const TableLoading& loading);

}  // namespace orvandel
