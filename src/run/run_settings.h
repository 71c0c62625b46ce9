// The command line of a run and its check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "matrix/failure.h"
#include "matrix/table_format.h"
#include "run/run_messages.h"
#include "scoring/pair_scan.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

enum class CommandAction { run, help, version };

struct RunSettings {
    CommandAction action = CommandAction::run;
    std::string matrix_path;
    std::string output_path;
    double wmi_threshold = 0.0;
    int threads = 0;  // 0: one per CPU this process may run on
    KernelChoice kernel;  // automatic unless --kernel forces one
    std::string pack_path;  // --pack: write the table packed there, and score nothing
    // --shard K/N: score only slice K of N of the pair space; 1/1 is all.
    std::int64_t shard_index = 1;
    std::int64_t shard_count = 1;
    std::string groups_path;  // --groups: each gene's representative; empty for none
    std::string nodes_path;   // --nodes: the node table; empty for none
    std::string clusters_path;  // --clusters: components and communities; empty for none
    std::string report_path;    // --report: the HTML report; empty for none
    std::int64_t report_edges = 2000;  // --report-edges: pairs the report's network view draws

    // Which pairs are scored and written, and the result's columns. None
    // of these changes a score.
    bool details = false;      // --details: direction and cell counts
    bool header = false;       // --header: a first line naming the columns
    DirectionFilter only = DirectionFilter::any;  // --only
    std::optional<double> min_prevalence;  // --min-prevalence, in [0, 1]
    std::optional<double> max_prevalence;  // --max-prevalence, in [0, 1]
    std::string genes_path;    // --genes: a file of labels; empty for none
    // The labels themselves, from a front end that has them in hand (the
    // Python module) rather than in a file.
    std::optional<std::vector<std::string>> gene_labels;
    std::int64_t top = 0;      // --top: partners kept per gene; 0 for all
    bool collapse = false;     // --collapse: identical profiles once
    std::string summary_path;  // --summary: a JSON summary of the run there
    bool quiet = false;        // -q: no console report on success
    bool pvalues = false;      // --pvalues: p_value and q_value columns
    std::optional<double> max_q;  // --max-q: only pairs with q at most this

    // How the table's text is read, and what is known of its genes.
    TableFormat table_format = TableFormat::tsv;  // --format
    std::optional<std::int64_t> min_count;        // --min-count, with --format counts only
    std::string annotations_path;                 // --annotations: joined onto the genes by label
    // --tree: a Newick file, or "profiles" for a tree of the table's own
    // profiles; the p-values then come from a null drawn along it.
    std::string tree_path;
    std::int64_t null_pairs = 0;         // --null-pairs; 0 for the default
    std::optional<std::uint64_t> seed;   // --seed; the default when not given
    // The features' labels, from a front end that has them in hand rather
    // than in a table's header; --tree matches its leaves to them.
    std::optional<std::vector<std::string>> feature_labels;
};

// A result named *.graphml or *.graphml.gz is a GraphML document.
bool names_graphml(const std::string& output_path);

// True when an option leaves pairs out of the result (a filter, --top or
// --collapse): the report then says how many pairs were written.
bool leaves_pairs_out(const RunSettings& settings);

// Reads the options and the three positionals. Arguments that begin with
// a dash are options until a bare "--", unless they read as a number:
// "-1", "-0.5" and "-inf" are thresholds.
Status parse_command_line(const std::vector<std::string>& arguments, RunSettings& settings);

// --kernel's value: auto, or the name of a kernel in `table` that this CPU
// runs. Forcing one it cannot run is an error, never a quiet fallback.
Status parse_kernel(const std::string& text, KernelChoice& kernel,
                    std::span<const KernelEntry> table = kernel_table());

// --shard's value: K/N, whole numbers with 1 <= K <= N.
Status parse_shard(const std::string& text, RunSettings& settings);

// The options given that change the result lines, in one canonical text
// ("--name value" in a fixed order, joined by spaces; empty for none):
// two runs whose texts differ may write different lines from one table.
std::string result_options_text(const RunSettings& settings);

// CPUs in this process's affinity mask, at least 1.
int available_cpu_count();

std::string help_text();
std::string version_text();  // orvandel X.Y.Z and a newline
std::string version_number();  // X.Y.Z

}  // namespace orvandel
