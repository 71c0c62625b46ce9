/*
 * Reads gene labels from a text file and turns them into a flag per table row. The labels are
 * gathered first and matched afterwards through a map from label to rows, so file errors and
 * unmatched labels are reported separately.
 */
#include "run/gene_list.h"

#include <fstream>
#include <string_view>
#include <unordered_map>

#include "run/run_messages.h"

namespace orvandel {

Status read_gene_list(const std::string& path, std::vector<std::string>& labels, ByteTally* bytes_read) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return gene_list_open_failure(path);
    std::string line;
    while (std::getline(file, line)) {
        if (bytes_read != nullptr) {
            // Tallied before the carriage return is stripped, so the tally sees the file's own
            // bytes rather than the cleaned label.
            bytes_read->add(line);
            // getline stops at end of file only on a last line with no newline.
            if (!file.eof()) bytes_read->add("\n");
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) labels.push_back(line);
    }
    // The loop ends on a read error as well as at end of file; without this check a partly read
    // list would pass as complete.
    if (file.bad()) return gene_list_read_failure(path);
    if (labels.empty()) return gene_list_empty_failure(path);
    return std::nullopt;
}

Status mark_listed_rows(const ProfileMatrix& matrix, const std::vector<std::string>& labels,
                        const std::string& path, std::vector<std::uint8_t>& listed) {
    // A label may stand on several rows, and listing it once marks them all. The keys are views,
    // so the label text must outlive the map.
    std::unordered_map<std::string_view, std::vector<std::int64_t>> rows_of;
    rows_of.reserve(static_cast<std::size_t>(matrix.vector_count));
    for (std::int64_t row = 0; row < matrix.vector_count; ++row) rows_of[matrix.label(row)].push_back(row);
    listed.assign(static_cast<std::size_t>(matrix.vector_count), 0);
    std::vector<std::string> unmatched;
    std::int64_t unmatched_count = 0;
    for (const std::string& label : labels) {
        const auto found = rows_of.find(label);
        if (found == rows_of.end()) {
            // Counting goes on after the tenth: with 12 unmatched labels, 10 are named and the
            // count passed on is 12.
            if (++unmatched_count <= 10) unmatched.push_back(label);
            continue;
        }
        for (const std::int64_t row : found->second) listed[row] = 1;
    }
    if (unmatched_count > 0) return gene_list_unmatched_failure(path, unmatched, unmatched_count);
    return std::nullopt;
}

}  // namespace orvandel
