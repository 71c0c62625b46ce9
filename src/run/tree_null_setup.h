// --tree: the null of a run drawn along a phylogeny, from a Newick file
// or from a neighbour-joining tree of the table's own profiles.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "output/run_summary.h"
#include "run/run_settings.h"
#include "scoring/pair_scan.h"
#include "significance/pair_null.h"

namespace orvandel {

// Null pairs when --null-pairs is not given: p-values reach 1e-9.
inline constexpr std::int64_t kDefaultNullPairs = 1000000000;
inline constexpr std::uint64_t kDefaultSeed = 1;

// The labels of the profile features, from the header of the text table
// at `path`. A packed table keeps none.
Status read_feature_labels(const std::string& path, std::vector<std::string>& labels);

// Reads the tree of --tree FILE, once, and matches its leaves to the
// table's features, so that a bad tree fails before any output is opened;
// the tree goes to `tree` for the null, so that a file rewritten during
// the run cannot give the null another tree than the summary's checksum
// names. The leaves are matched to `table_features` when the table's read
// named them, and otherwise to the labels a front end gave or to the
// header read again. Records the file in `inputs` for the summary. Nothing
// to do for profiles.
Status check_tree_file(const RunSettings& settings, const ProfileMatrix& matrix, std::vector<SummaryInput>* inputs,
                       std::shared_ptr<const NullTree>& tree,
                       const std::vector<std::string>* table_features = nullptr);

// True when a run reads the tree of a file and no front end named the
// features: the table's read should then name them.
bool tree_needs_table_features(const RunSettings& settings);

// Builds the tree null of the settings for the table of `input`, and the
// facts of it for the summary; a tree file's tree is request.null_tree's
// (read here only when a caller left it out).
Status make_tree_null(const RunSettings& settings, int threads, const ScanInput& input, const ScanRequest& request,
                      std::unique_ptr<PairNull>& null, std::vector<std::pair<std::string, std::string>>& facts);

}  // namespace orvandel
