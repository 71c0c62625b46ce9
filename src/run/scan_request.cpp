/*
 * Turns the settings and the table already read into one ScanRequest, which names the pairs to
 * visit and what each record carries. The shard, direction and details are copied over first, then
 * the gene list is matched to rows, then the tree is loaded. Prevalence bounds and the collapse of
 * identical profiles come last, since they edit the row marks that the earlier steps made. Any
 * failure returns at once and leaves the request partly filled.
 */
#include "run/scan_request.h"

#include <bit>

#include "matrix/identical_profiles.h"
#include "run/gene_list.h"
#include "run/run_messages.h"
#include "run/tree_null_setup.h"
#include "scoring/pair_slices.h"

namespace orvandel {

// Popcounts whole words, so bits past feature_count in a row's last word must be 0. Three ones
// among 4 features give 0.75.
double row_prevalence(const ProfileMatrix& matrix, std::int64_t row) {
    std::int64_t ones = 0;
    const std::uint64_t* present = matrix.present_row(row);
    for (std::int64_t w = 0; w < matrix.words_per_row; ++w) ones += std::popcount(present[w]);
    return static_cast<double>(ones) / static_cast<double>(matrix.feature_count);
}

Status request_for_settings(const RunSettings& settings, const ProfileMatrix& matrix, ScanRequest& request,
                            std::vector<SummaryInput>* inputs, const std::vector<std::string>* table_features) {
    const std::int64_t n = matrix.vector_count;
    request = ScanRequest{};
    request.first_rows = shard_first_rows(n, settings.shard_index, settings.shard_count);
    request.only = settings.only;
    request.details = settings.details;
    if (!settings.genes_path.empty()) {
        std::vector<std::string> labels;
        ByteTally bytes_read;
        if (Status bad = read_gene_list(settings.genes_path, labels, &bytes_read)) return bad;
        if (inputs != nullptr) inputs->push_back(summary_input("--genes", settings.genes_path, bytes_read));
        if (Status bad = mark_listed_rows(matrix, labels, settings.genes_path, request.listed)) return bad;
    } else if (settings.gene_labels) {
        // Stands where a path would in the failure texts, as these labels came from no file.
        const std::string source = "the genes given";
        if (settings.gene_labels->empty()) return gene_list_empty_failure(source);
        if (Status bad = mark_listed_rows(matrix, *settings.gene_labels, source, request.listed)) return bad;
    }
    // Has to come before the early return below, or a run without bounds or --collapse would get
    // no tree.
    if (Status bad = check_tree_file(settings, matrix, inputs, request.null_tree, table_features)) return bad;
    const bool bounded = settings.min_prevalence || settings.max_prevalence;
    if (!bounded && !settings.collapse) return std::nullopt;
    request.takes_part.assign(static_cast<std::size_t>(n), 1);
    if (bounded) {
        const double low = settings.min_prevalence.value_or(0.0);
        const double high = settings.max_prevalence.value_or(1.0);
        for (std::int64_t row = 0; row < n; ++row) {
            const double share = row_prevalence(matrix, row);
            // Both bounds are inclusive. With no features the share is NaN, which fails both
            // comparisons, so such a row is left out.
            request.takes_part[row] = share >= low && share <= high;
        }
    }
    if (settings.collapse) {
        const std::vector<std::int64_t> representative = find_identical_profiles(matrix);
        for (std::int64_t row = 0; row < n; ++row) {
            const std::int64_t first = representative[row];
            if (first == row) continue;
            request.takes_part[row] = 0;
            // The listed mark moves to the representative because this row no longer takes part.
            // If rows 2 and 5 are identical and only 5 is listed, 5 drops out and 2 becomes
            // listed.
            if (!request.listed.empty() && request.listed[row]) request.listed[first] = 1;
        }
    }
    return std::nullopt;
}

}  // namespace orvandel
