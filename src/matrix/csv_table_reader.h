// Roary's and Panaroo's gene_presence_absence.csv: RFC 4180 CSV (quoted
// fields with commas, doubled quotes and line breaks inside, CRLF or LF).
// Columns whose names are Roary's metadata columns are not genomes; every
// other column is one, and a cell of it is present when it is not empty.
// The Gene column gives the labels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"
#include "matrix/table_stream.h"

namespace orvandel {

// Reads the whole stream in one pass (a regular file of plain text is
// read by pread in windows instead, the stream left unread unless it must
// read the table after all). With `annotations`, the Annotation
// column (when there is one) becomes their one column, "annotation".
// The text is taken `chunk_bytes` at a time (a record may span chunks;
// 0: by the number of threads).
// Without `vector_records`, every record is parsed field by field (the
// oracle of the vector reader, csv_records.h), whatever the CPU.
Status read_roary_csv(TableStream& stream, const std::string& display_path, int threads, ProfileMatrix& matrix,
                      GeneAnnotations* annotations, std::vector<std::string>* genome_names = nullptr,
                      std::size_t chunk_bytes = 0, bool vector_records = true);

}  // namespace orvandel
