// One record of a gene_presence_absence.csv read a vector of bytes at a
// time where the CPU allows: quotes, commas and line breaks become bit
// masks, the quoted stretches a prefix XOR of the quotes, so that commas
// and line breaks inside them are no field's end. A genome's cell is
// present when its field holds anything; that is decided from the masks
// alone, without looking at the cell's text.
//
// The vector reader only takes records it can read exactly as the
// reader's own field-by-field parse (csv_table_reader.cpp) does, which
// stays the oracle: a record with a stray quote, text after a closing
// quote, another number of fields, or too near the end of the text, is
// refused and read by that parse instead (which then names the fault).
// So is a record that holds a NUL byte, which a reader of a file must
// find: the vector reader then takes only records without one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel {

// The columns as the vector reader needs them: every column from
// `first_genome` on is a genome's, in order, and none before it is.
struct CsvRecordShape {
    std::int64_t columns = 0;
    std::int64_t first_genome = 0;
    std::int64_t gene_column = -1;        // where the label is
    std::int64_t annotation_column = -1;  // -1 when not wanted
};

struct CsvRecordFound {
    const char* next = nullptr;              // the next record's first byte
    const char* gene_field = nullptr;        // where the gene column's field starts
    const char* annotation_field = nullptr;  // the same for the annotation column, when wanted
    std::int64_t newlines = 0;               // line breaks in the record, its own included
};

// Reads the record that starts at `record` (which must be a record's start,
// outside any quote) in text that ends at `end`. On success writes the
// genomes' presence bits into `words` (words_for_features(genomes) words,
// the layout of ProfileMatrix::present_bits, every word written, and one
// word more that it may write anything into) and gives true; gives false,
// with `words` in any state, for a record it does not take.
using CsvRecordReader = bool (*)(const char* record, const char* end, const CsvRecordShape& shape,
                                 std::uint64_t* words, CsvRecordFound& found);

// The vector reader where this build and CPU have one, else null.
CsvRecordReader csv_record_reader();

}  // namespace orvandel
