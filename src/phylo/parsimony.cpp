#include "phylo/parsimony.h"

#include <algorithm>

#include "matrix/parallel_pieces.h"

namespace orvandel {

namespace {

std::uint8_t leaf_states(CellState cell) {
    switch (cell) {
        case CellState::absent: return kCanBeAbsent;
        case CellState::present: return kCanBePresent;
        case CellState::other: break;
    }
    return kCanBeAbsent | kCanBePresent;
}

}  // namespace

GeneChanges count_changes(const PhyloTree& tree, const LeafFeatures& leaves, const ProfileMatrix& matrix,
                          int threads) {
    GeneChanges result;
    const std::int64_t genes = matrix.vector_count;
    result.change_count.assign(static_cast<std::size_t>(genes), 0);
    result.root_states.assign(static_cast<std::size_t>(genes), 0);
    constexpr std::int64_t kGenesPerPiece = 256;
    const int pieces = static_cast<int>((genes + kGenesPerPiece - 1) / kGenesPerPiece);
    run_pieces(pieces, threads, [&](int piece) {
        FitchCounter fitch(tree);
        const std::int64_t end = std::min(genes, (piece + 1) * kGenesPerPiece);
        for (std::int64_t gene = piece * kGenesPerPiece; gene < end; ++gene)
            result.change_count[gene] = fitch.count(
                [&](std::int64_t v) { return leaf_states(matrix.cell(gene, leaves.feature_of_node[v])); },
                result.root_states[gene]);
    });
    return result;
}

}  // namespace orvandel
