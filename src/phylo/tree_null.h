// The null of pairs of genes that evolve independently along a tree,
// split into strata by the two genes' classes. A pair's score is bounded
// by the smaller entropy of its genes, and genes that changed seldom
// share clades and so agree by descent more often than genes that
// changed often: only null pairs of genes like the pair's own in both
// respects tell whether its score is unusual. A gene's class is its
// entropy's place among the simulated genes' entropies (equal shares of
// them, entropy 0 a class of its own) with its parsimony count's place
// among theirs (equal shares again).
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/failure.h"
#include "matrix/profile_matrix.h"
#include "phylo/parsimony.h"
#include "phylo/phylo_tree.h"
#include "phylo/tree_features.h"
#include "scoring/scoring.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

// How the null pairs of a stratum are scored: count first
// (pure_pair_scores.h), or by the pair scan over a table of the stratum's
// rows, the oracle. Both keep the same scores.
enum class NullScoring : std::uint8_t { count_first, by_scan };

struct TreeNullSettings {
    std::int64_t null_genes = 0;  // simulated genes; every pair of them is a null pair
    std::uint64_t seed = 0;
    // Null scores at or above this are kept: p-values are exact for
    // scores from here up.
    double score_floor = 0;
    int entropy_classes = 8;  // classes of positive entropy
    int change_classes = 4;
    int threads = 1;
    KernelChoice kernel;
};

// The simulated genes needed for about `null_pairs` null pairs in all.
std::int64_t null_genes_for_pairs(std::int64_t null_pairs);

class TreeNull {
public:
    // Simulates the null genes, scores every pair of them with the
    // table's own weights and keeps the scores at or above the floor, by
    // stratum. The same settings give the same null on every machine,
    // whatever the thread count or kernel.
    Status build(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                 const FeatureWeights& weights, const GeneChanges& observed, const TreeNullSettings& settings);

    // The same in two steps, for a caller that knows which strata it
    // needs: simulate the genes and their classes (score_floor unused)...
    Status simulate(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                    const FeatureWeights& weights, const GeneChanges& observed, const TreeNullSettings& settings);
    // ...then score each stratum's null pairs from its floor up (per
    // stratum_index; infinity skips the stratum). `weights` must outlive
    // this call.
    Status score(const std::vector<double>& stratum_floors, int threads, KernelChoice kernel,
                 NullScoring how = NullScoring::count_first);
    int stratum_index(int class_a, int class_b) const { return stratum(class_a, class_b); }
    int stratum_count() const { return class_count() * class_count(); }

    // The class of a gene of this entropy and parsimony count, by the
    // null's edges.
    int class_of(double entropy, std::int32_t changes) const;
    int class_count() const { return entropy_class_count() * change_class_count(); }

    // (1 + null pairs of the stratum scoring at least `score`) /
    // (1 + null pairs of the stratum). Exact only for scores at or above
    // the stratum's floor; NaN below it. A NaN score has p 1.
    double p_value(int class_a, int class_b, double score) const;

    std::int64_t stratum_pairs(int class_a, int class_b) const;
    // The stratum's null scores at or above its floor, rising.
    const std::vector<double>& kept_scores(int class_a, int class_b) const {
        return kept_scores_[stratum(class_a, class_b)];
    }
    std::int64_t null_pair_count() const { return null_pairs_; }
    std::int64_t null_gene_count() const { return null_genes_; }

private:
    Status score_by_scan(const std::vector<int>& wanted, int threads, KernelChoice kernel);
    Status score_count_first(const std::vector<int>& wanted, int threads, KernelChoice kernel);

    int stratum(int a, int b) const { return a <= b ? a * class_count() + b : b * class_count() + a; }

    int entropy_class_count() const { return static_cast<int>(entropy_edges_.size()) + 2; }
    int change_class_count() const { return static_cast<int>(change_edges_.size()) + 1; }

    // Rising. Entropy class k + 1 holds entropies above edge k - 1 up to
    // edge k; change class k counts above edge k - 1 up to edge k.
    std::vector<double> entropy_edges_;
    std::vector<std::int32_t> change_edges_;
    std::vector<std::int64_t> genes_per_class_;
    std::vector<std::vector<double>> kept_scores_;  // per stratum, rising
    std::vector<double> floors_;                    // per stratum
    std::int64_t null_pairs_ = 0;
    std::int64_t null_genes_ = 0;
    // The simulated genes, from simulate() until score() is done.
    ProfileMatrix null_table_;
    RowWeights null_rows_;
    std::vector<double> null_entropy_;
    std::vector<std::vector<std::int64_t>> rows_of_class_;
    const FeatureWeights* weights_ = nullptr;
};

}  // namespace orvandel
