// The --genes file: one gene label a line, matched against the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/byte_tally.h"

namespace orvandel {

// Reads the labels of `path`, one a line, exactly as written but for a
// carriage return before the newline; empty lines are passed over. With
// `bytes_read`, every byte of the file goes into it as read.
Status read_gene_list(const std::string& path, std::vector<std::string>& labels, ByteTally* bytes_read = nullptr);

// Per row of the table, 1 when its label is one of `labels`. Labels that
// match no row are an error naming the first ten of them.
Status mark_listed_rows(const ProfileMatrix& matrix, const std::vector<std::string>& labels,
                        const std::string& path, std::vector<std::uint8_t>& listed);

}  // namespace orvandel
