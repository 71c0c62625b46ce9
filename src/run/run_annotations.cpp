/*
 * Settles which single source a run's annotations come from, and joins a file's entries onto the
 * matrix once its column names have passed the check. The one reading of the file also feeds the
 * byte tally for the summary.
 */
#include "run/run_annotations.h"

#include "matrix/annotation_file.h"
#include "matrix/format_messages.h"
#include "output/byte_tally.h"
#include "output/gene_tables.h"

namespace orvandel {

Status annotations_for_run(const RunSettings& settings, const ProfileMatrix& matrix, GeneAnnotations&& from_table,
                           std::optional<GeneAnnotations>& annotations, std::vector<SummaryInput>* inputs) {
    // Whatever the caller's optional held goes first, so a failure below leaves it empty.
    annotations.reset();
    if (settings.annotations_path.empty()) {
        // A given file replaces the table's annotations outright; the two are not merged.
        if (!from_table.columns.empty()) annotations = std::move(from_table);
        return std::nullopt;
    }
    AnnotationEntries entries;
    ByteTally bytes_read;
    if (Status bad = read_annotation_file(settings.annotations_path, entries,
                                          [&](std::string_view text) { bytes_read.add(text); }))
        return bad;
    if (inputs != nullptr) inputs->push_back(summary_input("--annotations", settings.annotations_path, bytes_read));
    // The clash can itself be an empty string, meaning a nameless column, so emptiness picks the
    // wording.
    if (const std::optional<std::string> clash = clashing_annotation_column(entries.columns))
        return annotations_column_name_failure(
            settings.annotations_path, *clash,
            clash->empty() ? "has no name" : "has the name of another column of the node table; rename it");
    annotations = join_annotations(std::move(entries), matrix);
    return std::nullopt;
}

std::string unmatched_annotations_line(std::int64_t unmatched) {
    return "Annotations matching no gene = " + std::to_string(unmatched) + "\n";
}

}  // namespace orvandel
