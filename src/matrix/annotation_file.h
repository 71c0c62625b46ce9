// The --annotations file: tab-separated text (plain or compressed), a
// header line, then one line per gene: its label, then one value per named
// column. Every tab separates two fields, so a value may be empty; a final
// carriage return is dropped. Labels and values are kept byte for byte.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "matrix/failure.h"
#include "matrix/gene_annotations.h"
#include "matrix/profile_matrix.h"

namespace orvandel {

// Fails when the file cannot be opened or read, is empty, has a line of
// another number of fields than its header, an empty label or a label given
// twice.
// `on_text`, when given, sees every byte of the text as it is read (after
// decompression), in order.
Status read_annotation_file(const std::string& path, AnnotationEntries& entries,
                            const std::function<void(std::string_view)>& on_text = {});

// Each row of `matrix` gets the entry of its label; entries whose label
// names no row are counted.
GeneAnnotations join_annotations(AnnotationEntries&& entries, const ProfileMatrix& matrix);

}  // namespace orvandel
