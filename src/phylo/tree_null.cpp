#include "phylo/tree_null.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "output/pair_sink.h"
#include "phylo/null_genes.h"
#include "scoring/pair_scan.h"

namespace orvandel {

namespace {

// How many null scores a run may keep: 16 bytes each with their stratum.
constexpr std::int64_t kMaxKeptScores = std::int64_t{1} << 27;

// Records travel as (stratum, score) in 12 bytes, sorted into strata as
// they are emitted.
struct KeptScore {
    std::int32_t stratum;
    double score;
};

class StratumEncoder final : public PairEncoder {
public:
    StratumEncoder(const std::vector<int>& stratum_of_pair_classes, const std::vector<int>& class_of_row, int classes)
        : stratum_(stratum_of_pair_classes), class_of_row_(class_of_row), classes_(classes) {}
    void add(std::span<const PairRecord> records, std::string& out) override {
        for (const PairRecord& r : records) {
            const KeptScore kept{stratum_[class_of_row_[r.row_a] * classes_ + class_of_row_[r.row_b]], r.wmi};
            out.append(reinterpret_cast<const char*>(&kept.stratum), sizeof kept.stratum);
            out.append(reinterpret_cast<const char*>(&kept.score), sizeof kept.score);
        }
    }

private:
    const std::vector<int>& stratum_;
    const std::vector<int>& class_of_row_;
    int classes_;
};

class StratumSink final : public PairSink {
public:
    StratumSink(const std::vector<int>& stratum_of_pair_classes, const std::vector<int>& class_of_row, int classes,
                std::vector<std::vector<double>>& kept)
        : stratum_(stratum_of_pair_classes), class_of_row_(class_of_row), classes_(classes), kept_(kept) {}
    std::unique_ptr<PairEncoder> make_encoder() override {
        return std::make_unique<StratumEncoder>(stratum_, class_of_row_, classes_);
    }
    Status emit(std::string_view piece) override {
        constexpr std::size_t kSize = sizeof(std::int32_t) + sizeof(double);
        for (std::size_t at = 0; at + kSize <= piece.size(); at += kSize) {
            std::int32_t stratum;
            double score;
            std::memcpy(&stratum, piece.data() + at, sizeof stratum);
            std::memcpy(&score, piece.data() + at + sizeof stratum, sizeof score);
            kept_[stratum].push_back(score);
            if (++kept_count_ > kMaxKeptScores)
                return Failure{"\nNull Error: more than " + std::to_string(kMaxKeptScores) +
                               " null pairs score at or above the threshold; raise the threshold or give a smaller "
                               "--null-pairs\n"};
        }
        return std::nullopt;
    }

private:
    const std::vector<int>& stratum_;
    const std::vector<int>& class_of_row_;
    int classes_;
    std::vector<std::vector<double>>& kept_;
    std::int64_t kept_count_ = 0;
};

class QuietProgress final : public ScanProgress {
public:
    Status report(const ScanProgressMark&) override { return std::nullopt; }
};

}  // namespace

std::int64_t null_genes_for_pairs(std::int64_t null_pairs) {
    if (null_pairs <= 0) return 0;
    // The least g with g (g - 1) / 2 >= null_pairs.
    auto g = static_cast<std::int64_t>(std::ceil((1.0 + std::sqrt(1.0 + 8.0 * static_cast<double>(null_pairs))) / 2));
    while (g > 2 && (g - 1) * (g - 2) / 2 >= null_pairs) --g;
    while (g * (g - 1) / 2 < null_pairs) ++g;
    return g;
}

int TreeNull::class_of(double entropy, std::int32_t changes) const {
    const int by_entropy =
        entropy > 0
            ? 1 + static_cast<int>(std::lower_bound(entropy_edges_.begin(), entropy_edges_.end(), entropy) -
                                   entropy_edges_.begin())
            : 0;
    const int by_changes =
        static_cast<int>(std::lower_bound(change_edges_.begin(), change_edges_.end(), changes) - change_edges_.begin());
    return by_entropy * change_class_count() + by_changes;
}

namespace {

// Edges at equal shares of the sorted values, without repeats.
template <typename Value>
std::vector<Value> share_edges(std::vector<Value> values, int classes) {
    std::sort(values.begin(), values.end());
    std::vector<Value> edges;
    for (int k = 1; k < classes && !values.empty(); ++k) {
        const Value edge = values[values.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(classes)];
        if (edges.empty() || edge > edges.back()) edges.push_back(edge);
    }
    return edges;
}

}  // namespace

std::int64_t TreeNull::stratum_pairs(int class_a, int class_b) const {
    const std::int64_t a = genes_per_class_[class_a], b = genes_per_class_[class_b];
    return class_a == class_b ? a * (a - 1) / 2 : a * b;
}

double TreeNull::p_value(int class_a, int class_b, double score) const {
    if (std::isnan(score)) return 1.0;
    if (score < floor_) return std::nan("");
    const std::vector<double>& kept = kept_scores_[stratum(class_a, class_b)];
    const auto at_least = static_cast<std::int64_t>(kept.end() - std::lower_bound(kept.begin(), kept.end(), score));
    return static_cast<double>(1 + at_least) / static_cast<double>(1 + stratum_pairs(class_a, class_b));
}

Status TreeNull::build(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                       const FeatureWeights& weights, const GeneChanges& observed, const TreeNullSettings& settings) {
    null_genes_ = settings.null_genes;
    null_pairs_ = null_genes_ * (null_genes_ - 1) / 2;
    floor_ = settings.score_floor;
    NullGeneSettings simulation;
    simulation.gene_count = null_genes_;
    simulation.seed = settings.seed;
    simulation.threads = settings.threads;
    std::vector<std::int32_t> null_changes;
    const ProfileMatrix null_table =
        simulate_null_genes(tree, leaves, matrix.feature_count, observed, simulation, &null_changes);
    const RowWeights null_rows = compute_row_weights(null_table, weights, settings.kernel);
    const std::vector<double> null_entropy = compute_vector_entropy(null_rows, weights);

    std::vector<double> positive;
    for (const double h : null_entropy)
        if (h > 0) positive.push_back(h);
    entropy_edges_ = share_edges(std::move(positive), settings.entropy_classes);
    change_edges_ = share_edges(null_changes, settings.change_classes);
    const int classes = class_count();
    std::vector<int> class_of_row(null_entropy.size());
    genes_per_class_.assign(static_cast<std::size_t>(classes), 0);
    for (std::size_t r = 0; r < null_entropy.size(); ++r) {
        class_of_row[r] = class_of(null_entropy[r], null_changes[r]);
        ++genes_per_class_[class_of_row[r]];
    }
    std::vector<int> stratum_of_pair_classes(static_cast<std::size_t>(classes * classes));
    for (int a = 0; a < classes; ++a)
        for (int b = 0; b < classes; ++b) stratum_of_pair_classes[a * classes + b] = stratum(a, b);
    kept_scores_.assign(static_cast<std::size_t>(classes * classes), {});

    const ScanInput input{null_table, weights, null_rows, null_entropy, floor_};
    StratumSink sink(stratum_of_pair_classes, class_of_row, classes, kept_scores_);
    QuietProgress quiet;
    PairTally tally;
    tally.pairs_total = null_pairs_;
    ScanSettings scan;
    scan.threads = settings.threads;
    scan.kernel = settings.kernel;
    if (Status bad = scan_pairs(input, ScanRequest{}, sink, quiet, tally, scan)) return bad;
    for (std::vector<double>& kept : kept_scores_) std::sort(kept.begin(), kept.end());
    return std::nullopt;
}

}  // namespace orvandel
