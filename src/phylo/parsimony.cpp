/*
 * Finds for each gene the fewest switches between absent and present that explain its leaves on
 * the tree, and which states the root can have. One route walks the tree once per gene; the other
 * gives each gene of a batch one bit of a word and walks the tree once per batch. Both describe a
 * leaf by the set of states it allows. Results are stored by gene number, so batches may finish in
 * any order.
 */
#include "phylo/parsimony.h"

#include <algorithm>
#include <bit>

#include "matrix/parallel_pieces.h"
#include "phylo/lane_fitch.h"

namespace orvandel {

namespace {

// An unclear cell gets both bits, so it fits whatever its neighbours need and forces no change by
// itself.
std::uint8_t leaf_states(CellState cell) {
    switch (cell) {
        case CellState::absent: return kCanBeAbsent;
        case CellState::present: return kCanBePresent;
        case CellState::other: break;
    }
    return kCanBeAbsent | kCanBePresent;
}

}  // namespace

GeneChanges count_changes_one_at_a_time(const PhyloTree& tree, const LeafFeatures& leaves,
                                        const ProfileMatrix& matrix, int threads) {
    GeneChanges result;
    const std::int64_t genes = matrix.vector_count;
    result.change_count.assign(static_cast<std::size_t>(genes), 0);
    result.root_states.assign(static_cast<std::size_t>(genes), 0);
    constexpr std::int64_t kGenesPerPiece = 256;
    const int pieces = static_cast<int>((genes + kGenesPerPiece - 1) / kGenesPerPiece);
    run_pieces(pieces, threads, [&](int piece) {
        // One counter per piece, so its working memory is reused from gene to gene but not shared
        // between threads.
        FitchCounter fitch(tree);
        const std::int64_t end = std::min(genes, (piece + 1) * kGenesPerPiece);
        for (std::int64_t gene = piece * kGenesPerPiece; gene < end; ++gene)
            result.change_count[gene] = fitch.count(
                [&](std::int64_t v) { return leaf_states(matrix.cell(gene, leaves.feature_of_node[v])); },
                result.root_states[gene]);
    });
    return result;
}

GeneChanges count_changes(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                          int threads) {
    GeneChanges result;
    const std::int64_t genes = matrix.vector_count;
    const std::int64_t features = matrix.feature_count;
    result.change_count.assign(static_cast<std::size_t>(genes), 0);
    result.root_states.assign(static_cast<std::size_t>(genes), 0);
    // With 64 lanes, 130 genes make batches of 64, 64 and 2.
    const int batches = static_cast<int>((genes + kFitchLanes - 1) / kFitchLanes);
    run_pieces(batches, threads, [&](int batch) {
        const std::int64_t first_gene = static_cast<std::int64_t>(batch) * kFitchLanes;
        const int lanes = static_cast<int>(std::min<std::int64_t>(kFitchLanes, genes - first_gene));
        // Per feature, the lanes whose cell is exactly 1, and exactly 0.
        std::vector<std::uint64_t> present(static_cast<std::size_t>(features), 0);
        std::vector<std::uint64_t> absent(static_cast<std::size_t>(features), 0);
        std::uint64_t pure_lanes = 0;
        for (int g = 0; g < lanes; ++g) {
            const std::uint64_t lane = std::uint64_t{1} << g;
            const std::int64_t gene = first_gene + g;
            // Turns a gene's row, one bit per feature, into words per feature with one bit per
            // gene. For the gene in lane 3, bit 6 of row word 1 sets bit 3 of into[70].
            const auto spread = [&](const std::uint64_t* row, std::vector<std::uint64_t>& into) {
                for (std::int64_t w = 0; w < matrix.words_per_row; ++w)
                    for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1)
                        into[static_cast<std::size_t>(w * 64 + std::countr_zero(bits))] |= lane;
            };
            spread(matrix.present_row(gene), present);
            // A pure row's absent bits are not read, since such a row need not store them; its
            // lane is noted and they are derived below.
            if (matrix.row_is_pure[gene]) {
                pure_lanes |= lane;
            } else {
                spread(matrix.absent_row(gene), absent);
            }
        }
        // A row of 0 and 1 only is absent wherever it is not present.
        for (std::int64_t f = 0; f < features; ++f) absent[f] |= pure_lanes & ~present[f];
        // A cell that is neither allows either state.
        LaneFitch fitch(tree);
        LaneChanges changes{};
        fitch.count(
            [&](std::int64_t v) {
                // Used as an index without a test, so the nodes asked for here must have a feature
                // number of 0 or more.
                const std::int64_t f = leaves.feature_of_node[v];
                // The masks cross over: a lane can be absent unless its cell is exactly 1, and
                // present unless it is exactly 0. Lanes past the last gene allow both states, and
                // the loop below does not read them.
                return LeafMasks{~present[f], ~absent[f]};
            },
            changes);
        // Holds the root's sets for the count just made, so it is read after count().
        const LeafMasks root = fitch.root();
        for (int g = 0; g < lanes; ++g) {
            result.change_count[first_gene + g] = changes[g];
            result.root_states[first_gene + g] = static_cast<std::uint8_t>(((root.can_absent >> g) & 1 ? kCanBeAbsent : 0) |
                                                                          ((root.can_present >> g) & 1 ? kCanBePresent : 0));
        }
    });
    return result;
}

}  // namespace orvandel
