/*
 * Supplies the tree behind the p-values of --tree and builds the null from it. A Newick file is
 * loaded and its leaves are matched to the table's features while the scan request is made; the
 * request then carries that tree here. A tree of the table's own profiles is instead built by
 * neighbour joining when the null is made. Either way, the changes of each gene along the tree are
 * counted, null genes are simulated, and the result is handed over as a PairNull with facts for
 * the summary.
 */
#include "run/tree_null_setup.h"

#include <cmath>

#include "matrix/packed_table.h"
#include "matrix/table_stream.h"
#include "output/byte_tally.h"
#include "output/echoed_text.h"
#include "output/json_text.h"
#include "phylo/neighbour_joining.h"
#include "phylo/newick_reader.h"
#include "phylo/parsimony.h"
#include "phylo/tree_null.h"
#include "run/run.h"
#include "significance/tree_pair_null.h"

namespace orvandel {

// A tree and the match of its leaves to features, kept together because one is of no use without
// the other. It is shared as const once filled.
struct NullTree {
    PhyloTree tree;
    LeafFeatures leaves;
};

// Takes the labels from the first line of a tab-separated table, leaving out the corner field:
// "id", "A", "B" gives A and B. A packed table is refused, as it holds no labels.
Status read_feature_labels(const std::string& path, std::vector<std::string>& labels) {
    TableStream stream;
    const auto cannot_open = [&] {
        return Failure{"\nTree Error: cannot open the table " + echoed_text(path) + " for its header\n"};
    };
    if (!stream.open(path)) return cannot_open();
    unsigned char first[8] = {};
    const std::size_t got = stream.read_bytes(first, sizeof first);
    if (starts_packed_table(first, got))
        return Failure{"\nTree Error: " + echoed_text(path) +
                       " is a packed table, which keeps no profile feature labels to match the tree's leaves; give "
                       "the text table\n"};
    // The probe above consumed up to 8 bytes, so the stream is opened afresh to read the header
    // from its start.
    stream.close();
    if (!stream.open(path)) return cannot_open();
    std::string_view line;
    if (!stream.next_line(line)) return Failure{"\nTree Error: cannot read the header of " + echoed_text(path) + "\n"};
    // With CRLF line ends the last label would otherwise keep the '\r' and match no leaf.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    labels.clear();
    std::size_t begin = 0;
    bool corner = true;
    // The test is <= so that a header ending in a tab still yields its empty last label; an empty
    // line yields no labels.
    while (begin <= line.size()) {
        const std::size_t tab = line.find('\t', begin);
        const std::size_t end = tab == std::string_view::npos ? line.size() : tab;
        if (!corner) labels.emplace_back(line.substr(begin, end - begin));
        corner = false;
        if (tab == std::string_view::npos) break;
        begin = tab + 1;
    }
    return std::nullopt;
}

namespace {

// The tree of a Newick file with its leaves matched to the features: by
// the labels a front end gave, or by the text table's header.
Status load_tree_file(const RunSettings& settings, const ProfileMatrix& matrix, PhyloTree& tree,
                      LeafFeatures& leaves, std::string* text, const std::vector<std::string>* table_features) {
    if (Status bad = read_newick_file(settings.tree_path, tree, text)) return bad;
    std::vector<std::string> labels;
    // Labels from the table's own read come first, then those of a front end. Only when neither is
    // there is the table read again, which costs a second pass over a layout other than tsv.
    if (table_features != nullptr && !table_features->empty()) {
        labels = *table_features;
    } else if (settings.feature_labels) {
        labels = *settings.feature_labels;
    } else if (settings.table_format != TableFormat::tsv) {
        // Only the reader of such a layout knows its features' names.
        ProfileMatrix again;
        if (Status bad = read_table(settings, 1, again, nullptr, &labels)) return bad;
    } else if (Status bad = read_feature_labels(settings.matrix_path, labels)) {
        return bad;
    }
    // Checked before matching, because labels stand for features by position: 3 labels for 4
    // features would leave one column without a name.
    if (static_cast<std::int64_t>(labels.size()) != matrix.feature_count)
        return Failure{"\nTree Error: the header of " + echoed_text(settings.matrix_path) + " names " +
                       std::to_string(labels.size()) + " profile features where the table has " +
                       std::to_string(matrix.feature_count) + "\n"};
    return match_leaves_to_features(tree, settings.tree_path, labels, leaves);
}

}  // namespace

// Tells the caller whether to keep the feature names while reading the table, which saves
// load_tree_file a second read.
bool tree_needs_table_features(const RunSettings& settings) {
    return !settings.tree_path.empty() && settings.tree_path != "profiles" && !settings.feature_labels;
}

// The tree stays null, without a failure, when no tree is asked for or when it is to come from the
// profiles. It is set only after loading and matching succeed, so a non-null tree is complete.
Status check_tree_file(const RunSettings& settings, const ProfileMatrix& matrix, std::vector<SummaryInput>* inputs,
                       std::shared_ptr<const NullTree>& tree, const std::vector<std::string>* table_features) {
    tree.reset();
    if (settings.tree_path.empty() || settings.tree_path == "profiles") return std::nullopt;
    auto loaded = std::make_shared<NullTree>();
    std::string text;
    if (Status bad = load_tree_file(settings, matrix, loaded->tree, loaded->leaves, &text, table_features))
        return bad;
    tree = std::move(loaded);
    if (inputs != nullptr) {
        ByteTally bytes_read;
        // Tallies the text the Newick reader handed back, so the summary describes the bytes that
        // were parsed and the file isn't read twice.
        bytes_read.add(text);
        inputs->push_back(summary_input("--tree", settings.tree_path, bytes_read));
    }
    return std::nullopt;
}

Status make_tree_null(const RunSettings& settings, int threads, const ScanInput& input, const ScanRequest& request,
                      std::unique_ptr<PairNull>& null, std::vector<std::pair<std::string, std::string>>& facts) {
    const ProfileMatrix& matrix = input.matrix;
    std::shared_ptr<const NullTree> loaded = request.null_tree;
    const bool from_profiles = settings.tree_path == "profiles";
    if (from_profiles) {
        auto built = std::make_shared<NullTree>();
        neighbour_joining(feature_distances(matrix, threads), matrix.feature_count, threads, built->tree,
                          built->leaves);
        loaded = std::move(built);
    } else if (loaded == nullptr) {
        // Reached when the request carries no tree although a file is named. No inputs are passed,
        // so this read isn't recorded in the summary.
        if (Status bad = check_tree_file(settings, matrix, nullptr, loaded)) return bad;
    }
    const PhyloTree& tree = loaded->tree;
    const LeafFeatures& leaves = loaded->leaves;
    const GeneChanges changes = count_changes(tree, leaves, matrix, threads);
    TreeNullSettings null_settings;
    const std::int64_t null_pairs = settings.null_pairs > 0 ? settings.null_pairs : kDefaultNullPairs;
    null_settings.null_genes = null_genes_for_pairs(null_pairs);
    null_settings.seed = settings.seed.value_or(kDefaultSeed);
    null_settings.threads = threads;
    null_settings.kernel = settings.kernel;
    TreeNull tree_null;
    PassingPairs passing;
    // A table without rows has nothing to simulate or score; the null is then made from an empty
    // TreeNull and no passing pairs.
    if (matrix.vector_count > 0) {
        if (Status bad = tree_null.simulate(tree, leaves, matrix, input.weights, changes, null_settings)) return bad;
        if (Status bad =
                score_needed_strata(tree_null, input, request, changes.change_count, threads, settings.kernel, &passing))
            return bad;
    }
    facts.clear();
    // Fact values are JSON text already: strings bring their own quotes, numbers go in bare.
    facts.emplace_back("kind", from_profiles ? "\"tree from the profiles\"" : "\"tree\"");
    std::string tree_text;
    append_json_string(tree_text, settings.tree_path);
    facts.emplace_back("tree", tree_text);
    facts.emplace_back("size", std::to_string(tree_null.null_pair_count()));
    facts.emplace_back("null_genes", std::to_string(tree_null.null_gene_count()));
    facts.emplace_back("seed", std::to_string(null_settings.seed));
    // Strata are unordered pairs of classes, a class with itself included: 4 classes give 4 * 5 /
    // 2 = 10.
    facts.emplace_back("strata", std::to_string(tree_null.class_count() * (tree_null.class_count() + 1) / 2));
    // Moves tree_null away, so the facts above must be read from it first.
    null = std::make_unique<TreePairNull>(std::move(tree_null), input.vector_entropy, changes.change_count, "tree",
                                          std::move(passing));
    return std::nullopt;
}

}  // namespace orvandel
