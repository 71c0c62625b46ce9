// The null genes 64 at a time: bit g of every word below is the gene in
// lane g, so one pass over the tree moves the states of 64 genes and one
// Fitch pass counts the changes of all of them. Each gene still draws
// from its own generator, and a gene that is done stops drawing while the
// others go on (its lane then takes another gene), so every gene is the
// one simulate_null_genes_one_at_a_time makes.
#include <algorithm>
#include <array>
#include <bit>

#include "matrix/parallel_pieces.h"
#include "phylo/lane_fitch.h"
#include "phylo/null_genes.h"

namespace orvandel {

namespace {

constexpr int kLanes = kFitchLanes;

// The branch a change falls on, as draw_branch picks it (the first running
// total above u), found from a guide of where each of `nodes` equal slices
// of the total starts rather than by a binary search.
class BranchPicker {
public:
    BranchPicker(const std::vector<double>& totals, double total) : totals_(totals), total_(total) {
        if (!(total > 0)) return;  // nothing is drawn
        const std::size_t slices = totals.size();
        scale_ = static_cast<double>(slices) / total;
        guide_.resize(slices + 1);
        for (std::size_t k = 0; k <= slices; ++k) {
            const double start = static_cast<double>(k) / scale_;
            guide_[k] = std::upper_bound(totals.begin() + 1, totals.end(), start) - totals.begin();
        }
    }

    std::int64_t pick(NullRandom& random) const {
        const double u = random.unit() * total_;
        const auto slice = std::min(static_cast<std::size_t>(u * scale_), guide_.size() - 2);
        // The answer lies between where this slice and the next start,
        // unless rounding put u in a neighbouring slice: checked, and the
        // whole search then. Many short branches can share one slice, so
        // the range is searched, not stepped through.
        const std::size_t end = totals_.size();
        auto low = static_cast<std::size_t>(guide_[slice]);
        auto high = static_cast<std::size_t>(guide_[slice + 1]);
        if ((low > 1 && totals_[low - 1] > u) || (high < end && totals_[high] <= u)) {
            low = 1;
            high = end;
        }
        const auto at = static_cast<std::size_t>(
            std::upper_bound(totals_.begin() + static_cast<std::ptrdiff_t>(low),
                             totals_.begin() + static_cast<std::ptrdiff_t>(high), u) -
            totals_.begin());
        return static_cast<std::int64_t>(at == end ? end - 1 : at);
    }

private:
    const std::vector<double>& totals_;
    double total_;
    double scale_ = 0;
    std::vector<std::int64_t> guide_;
};

}  // namespace

ProfileMatrix simulate_null_genes(const PhyloTree& tree, const LeafFeatures& leaves, std::int64_t feature_count,
                                  const GeneChanges& observed, const NullGeneSettings& settings,
                                  std::vector<std::int32_t>* changes) {
    using namespace null_gene_detail;
    if (changes) changes->assign(static_cast<std::size_t>(settings.gene_count), 0);
    const std::int64_t genes = settings.gene_count;
    ProfileMatrix null_genes = empty_null_table(genes, feature_count);
    const std::int64_t words = null_genes.words_per_row;

    const std::int64_t nodes = tree.node_count();
    const std::vector<double> totals = branch_weight_totals(tree);
    const double total = nodes > 1 ? totals.back() : 0.0;
    const auto observed_genes = static_cast<std::uint64_t>(observed.change_count.size());
    const BranchPicker branches(totals, total);
    std::vector<std::int64_t> leaf_nodes;
    for (std::int64_t v = 0; v < nodes; ++v)
        if (tree.is_leaf(v) && leaves.feature_of_node[v] >= 0) leaf_nodes.push_back(v);

    // A piece's genes go through 64 lanes: a lane whose gene is done takes
    // the piece's next gene, so that each pass over the tree serves a full
    // set of lanes until the piece runs out, however many rounds its genes
    // take (most need few, a few many).
    constexpr std::int64_t kGenesPerPiece = 512;
    const int pieces = static_cast<int>((genes + kGenesPerPiece - 1) / kGenesPerPiece);
    // Per piece, the ones of each feature, counted as the rows are written.
    std::vector<std::vector<std::int64_t>> piece_ones(static_cast<std::size_t>(pieces));
    run_pieces(pieces, settings.threads, [&](int piece) {
        const std::int64_t piece_end = std::min(genes, (static_cast<std::int64_t>(piece) + 1) * kGenesPerPiece);
        std::int64_t next_gene = static_cast<std::int64_t>(piece) * kGenesPerPiece;
        std::vector<std::uint64_t> flips(static_cast<std::size_t>(nodes), 0);
        std::vector<std::uint64_t> present(static_cast<std::size_t>(nodes), 0);
        LaneFitch fitch(tree);
        std::vector<NullRandom> random(static_cast<std::size_t>(kLanes), NullRandom(0, 0));
        std::array<std::int64_t, kLanes> gene_of{};
        std::array<std::int32_t, kLanes> wanted{}, reached{}, shortfall{};
        std::array<int, kLanes> idle_rounds{}, rounds{};
        LaneChanges counted{};
        std::uint64_t root_present = 0, occupied = 0;
        std::vector<std::int64_t>& ones = piece_ones[static_cast<std::size_t>(piece)];
        ones.assign(static_cast<std::size_t>(feature_count), 0);
        const auto load = [&](int g) {
            const std::uint64_t bit = std::uint64_t{1} << g;
            const std::int64_t gene = next_gene++;
            gene_of[g] = gene;
            random[g] = NullRandom(settings.seed, static_cast<std::uint64_t>(gene));
            const std::uint64_t model = random[g].below(observed_genes);
            const std::uint8_t roots = observed.root_states[model];
            std::uint64_t root = (roots & kCanBePresent) ? 1 : 0;
            if (roots == (kCanBeAbsent | kCanBePresent)) root = random[g].next() >> 63;
            root_present = (root_present & ~bit) | (root << g);
            wanted[g] = observed.change_count[model];
            shortfall[g] = total > 0 ? wanted[g] : 0;
            reached[g] = 0;
            idle_rounds[g] = 0;
            rounds[g] = 0;
            occupied |= bit;
        };
        for (int g = 0; g < kLanes && next_gene < piece_end; ++g) load(g);
        // Changes fall on branches until each gene's own parsimony count is
        // the one it drew, as one_at_a_time explains.
        while (occupied != 0) {
            std::uint64_t active = 0, done = 0, fresh = 0;
            for (std::uint64_t lanes = occupied; lanes != 0; lanes &= lanes - 1) {
                const int g = std::countr_zero(lanes);
                const std::uint64_t bit = std::uint64_t{1} << g;
                if (shortfall[g] > 0 && idle_rounds[g] < kMaxIdleRounds && rounds[g] < kMaxRounds) {
                    active |= bit;
                } else {
                    done |= bit;
                    if (rounds[g] == 0) fresh |= bit;
                }
            }
            if (done != 0) {
                // A gene's states are those of the last pass that moved it;
                // one that never changed keeps its root state everywhere.
                for (const std::int64_t v : leaf_nodes) {
                    const std::int64_t feature = leaves.feature_of_node[v];
                    const std::uint64_t bit = std::uint64_t{1} << (feature % 64);
                    const std::uint64_t lanes_present = (present[v] & done & ~fresh) | (root_present & fresh);
                    ones[feature] += std::popcount(lanes_present);
                    for (std::uint64_t lanes = lanes_present; lanes != 0; lanes &= lanes - 1)
                        null_genes.present_bits[gene_of[std::countr_zero(lanes)] * words + feature / 64] |= bit;
                }
                for (std::uint64_t lanes = done; lanes != 0; lanes &= lanes - 1) {
                    const int g = std::countr_zero(lanes);
                    if (changes) (*changes)[gene_of[g]] = reached[g];
                }
                if ((done & ~fresh) != 0)
                    for (std::uint64_t& f : flips) f &= ~done;
                occupied &= ~done;
                for (std::uint64_t lanes = done; lanes != 0 && next_gene < piece_end; lanes &= lanes - 1)
                    load(std::countr_zero(lanes));
                continue;  // the new genes may be done at once
            }
            for (std::uint64_t lanes = active; lanes != 0; lanes &= lanes - 1) {
                const int g = std::countr_zero(lanes);
                for (std::int32_t k = 0; k < shortfall[g]; ++k)
                    flips[branches.pick(random[g])] ^= std::uint64_t{1} << g;
                ++rounds[g];
            }
            present[0] = root_present;
            for (std::int64_t v = 1; v < nodes; ++v) present[v] = present[tree.parent[v]] ^ flips[v];
            fitch.count([&](std::int64_t v) { return LeafMasks{~present[v], present[v]}; }, counted);
            for (std::uint64_t lanes = active; lanes != 0; lanes &= lanes - 1) {
                const int g = std::countr_zero(lanes);
                idle_rounds[g] = counted[g] > reached[g] ? 0 : idle_rounds[g] + 1;
                reached[g] = counted[g];
                shortfall[g] = wanted[g] - reached[g];
            }
        }
    });
    null_genes.feature_ones.assign(static_cast<std::size_t>(feature_count), 0);
    for (const std::vector<std::int64_t>& ones : piece_ones)
        for (std::int64_t c = 0; c < feature_count; ++c) null_genes.feature_ones[c] += ones[c];
    null_genes.total_ones = 0;
    for (const std::int64_t ones : null_genes.feature_ones) null_genes.total_ones += ones;
    return null_genes;
}

}  // namespace orvandel
